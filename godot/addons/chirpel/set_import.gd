# A .bsfset imports as one resource holding each sound its build makes, by name.
tool
extends "importer.gd"

const SoundSet = preload("sound_set.gd")


func get_importer_name():
	return "chirpel.sound_set"


func get_visible_name():
	return "Chirpel sound set"


func get_recognized_extensions():
	return ["bsfset"]


func get_resource_type():
	return "Resource"


# The streams are kept inside the one resource rather than as files of their own beside it, so
# that a game's export, which takes each import's main file, takes every sound with it.
func import(source_file, save_path, _options, _platform_variants, _gen_files):
	var sounds = built_sounds(source_file, true)
	if sounds == null:
		return FAILED
	var sound_set = SoundSet.new()
	sound_set.sounds = sounds
	return save(sound_set, save_path)
