# Every call that differs between Godot 3 and Godot 4, so that a port changes this file and the
# importers' method names (README: "A Godot 4 port").
tool
extends Reference


# The class a sound imports as.
const SAMPLE_TYPE := "AudioStreamSample"


# Runs program with args to its end: {"code": exit status, "text": its standard output and error}.
# Godot 3 runs a blocking command through the shell (popen), each word in double quotes, so a
# word the shell would still read inside them is refused rather than run.
static func execute(program: String, args: Array) -> Dictionary:
	for word in [program] + args:
		for c in ["\"", "$", "`", "\\", "\n"]:
			if c in word:
				return {"code": -1, "text": "", "refused": "cannot pass '%s' to the shell safely" % word}
	var output := []
	var code := OS.execute(program, PoolStringArray(args), true, output, true)
	return {"code": code, "text": "" if output.empty() else str(output[0])}


static func parse_json_line(line: String):
	var parsed := JSON.parse(line)
	return parsed.result if parsed.error == OK else null


static func join(words: Array, separator: String) -> String:
	return PoolStringArray(words).join(separator)


static func utf8_bytes(text: String) -> PoolByteArray:
	return text.to_utf8()


static func ascii_bytes(text: String) -> PoolByteArray:
	return text.to_ascii()


static func read_bytes(path: String):
	var file := File.new()
	if file.open(path, File.READ) != OK:
		return null
	var bytes := file.get_buffer(file.get_len())
	file.close()
	return bytes


static func write_bytes(path: String, bytes: PoolByteArray) -> bool:
	var file := File.new()
	if file.open(path, File.WRITE) != OK:
		return false
	file.store_buffer(bytes)
	file.close()
	return true


# Bytes from begin up to, not including, end (Godot 3's subarray includes its last index).
static func slice_bytes(bytes: PoolByteArray, begin: int, end: int) -> PoolByteArray:
	return PoolByteArray() if end <= begin else bytes.subarray(begin, end - 1)


static func make_folder(path: String) -> bool:
	return Directory.new().make_dir(path) == OK


# Removes folder and what is in it; it holds only what the build wrote, no links.
static func remove_tree(folder: String) -> void:
	var dir := Directory.new()
	if dir.open(folder) != OK:
		return
	dir.list_dir_begin(true, false)
	var name := dir.get_next()
	while name != "":
		var path := folder.plus_file(name)
		if dir.current_is_dir():
			remove_tree(path)
		else:
			dir.remove(path)
		name = dir.get_next()
	dir.list_dir_end()
	dir.remove(folder)


static func sample_stream(rate: int, data: PoolByteArray) -> Resource:
	var stream := AudioStreamSample.new()
	stream.format = AudioStreamSample.FORMAT_16_BITS
	stream.stereo = false
	stream.mix_rate = rate
	stream.loop_mode = AudioStreamSample.LOOP_DISABLED
	stream.data = data
	return stream


static func ogg_stream(data: PoolByteArray) -> Resource:
	var stream := AudioStreamOGGVorbis.new()
	stream.data = data
	stream.loop = false
	return stream


static func save(resource: Resource, path: String) -> int:
	return ResourceSaver.save(path, resource)
