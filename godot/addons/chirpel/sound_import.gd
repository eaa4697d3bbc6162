# A .bsf imports as the one sound it holds.
tool
extends "importer.gd"


func get_importer_name():
	return "chirpel.sound"


func get_visible_name():
	return "Chirpel sound"


func get_recognized_extensions():
	return ["bsf"]


func get_resource_type():
	return Engine3.SAMPLE_TYPE


func import(source_file, save_path, _options, _platform_variants, _gen_files):
	var sounds = built_sounds(source_file, false)
	if sounds == null:
		return FAILED
	return save(sounds.values()[0], save_path)
