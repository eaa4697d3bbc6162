# A .bsf imports as the one sound it holds.
tool
extends EditorImportPlugin

const Build = preload("build.gd")
const Engine3 = preload("godot3.gd")


func get_importer_name():
	return "chirpel.sound"


func get_visible_name():
	return "Chirpel sound"


func get_recognized_extensions():
	return ["bsf"]


func get_save_extension():
	return "res"


func get_resource_type():
	return Engine3.SAMPLE_TYPE


func get_preset_count():
	return 1


func get_preset_name(_preset):
	return "Default"


func get_import_options(_preset):
	return []


func get_option_visibility(_option, _options):
	return true


func import(source_file, save_path, _options, _platform_variants, _gen_files):
	var built := Build.build(source_file, false)
	if built.error != "":
		push_error("chirpel: cannot import %s: %s" % [source_file, built.error])
		return FAILED
	return Engine3.save(built.sounds.values()[0], "%s.%s" % [save_path, get_save_extension()])
