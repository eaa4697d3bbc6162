tool
extends EditorPlugin

const Build = preload("build.gd")

var set_importer
var sound_importer


func _enter_tree():
	Build.add_project_setting()
	set_importer = preload("set_import.gd").new()
	sound_importer = preload("sound_import.gd").new()
	add_import_plugin(set_importer)
	add_import_plugin(sound_importer)


func _exit_tree():
	remove_import_plugin(set_importer)
	remove_import_plugin(sound_importer)
	set_importer = null
	sound_importer = null
