# A .bsfset imports as one resource holding each sound its build makes, by name.
tool
extends EditorImportPlugin

const Build = preload("build.gd")
const Engine3 = preload("godot3.gd")
const SoundSet = preload("sound_set.gd")


func get_importer_name():
	return "chirpel.sound_set"


func get_visible_name():
	return "Chirpel sound set"


func get_recognized_extensions():
	return ["bsfset"]


func get_save_extension():
	return "res"


func get_resource_type():
	return "Resource"


func get_preset_count():
	return 1


func get_preset_name(_preset):
	return "Default"


func get_import_options(_preset):
	return []


func get_option_visibility(_option, _options):
	return true


# The streams are kept inside the one resource rather than as files of their own beside it, so
# that a game's export, which takes each import's main file, takes every sound with it.
func import(source_file, save_path, _options, _platform_variants, _gen_files):
	var built := Build.build(source_file, true)
	if built.error != "":
		push_error("chirpel: cannot import %s: %s" % [source_file, built.error])
		return FAILED
	var sound_set = SoundSet.new()
	sound_set.sounds = built.sounds
	return Engine3.save(sound_set, "%s.%s" % [save_path, get_save_extension()])
