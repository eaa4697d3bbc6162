# What the two importers share: one preset with no options, saved as a binary resource, and the
# error a failed build gives.
tool
extends EditorImportPlugin

const Build = preload("build.gd")
const Engine3 = preload("godot3.gd")


func get_save_extension():
	return "res"


func get_preset_count():
	return 1


func get_preset_name(_preset):
	return "Default"


func get_import_options(_preset):
	return []


func get_option_visibility(_option, _options):
	return true


# The sounds the build of source_file makes, by name; null, with the error pushed, when it fails.
func built_sounds(source_file, as_set):
	var built = Build.build(source_file, as_set)
	if built.error != "":
		push_error("chirpel: cannot import %s: %s" % [source_file, built.error])
		return null
	return built.sounds


func save(resource, save_path):
	return Engine3.save(resource, "%s.%s" % [save_path, get_save_extension()])
