# Builds a .bsfset or a .bsf through chirpel-cli and reads what it writes as audio streams.
tool
extends Reference

const Engine3 = preload("godot3.gd")

const CLI_SETTING := "chirpel/cli_path"
const EXPORT_TAG := "#chirpel-export"
const WORK_SET := "set.bsfset"
const WORK_SOUND := "sound.bsf"
const WORK_OUT := "out"


static func add_project_setting() -> void:
	if not ProjectSettings.has_setting(CLI_SETTING):
		ProjectSettings.set_setting(CLI_SETTING, "")
	ProjectSettings.set_initial_value(CLI_SETTING, "")
	ProjectSettings.add_property_info({
		"name": CLI_SETTING, "type": TYPE_STRING, "hint": PROPERTY_HINT_GLOBAL_FILE})


# The setting when it is set (a res:// path is the project's file), else chirpel-cli as PATH
# finds it.
static func cli_path() -> String:
	var path := ""
	if ProjectSettings.has_setting(CLI_SETTING):
		path = str(ProjectSettings.get_setting(CLI_SETTING)).strip_edges()
	if path.begins_with("res://"):
		return ProjectSettings.globalize_path(path)
	return path if path != "" else "chirpel-cli"


# The set's bytes with its export line's folder moved into the work folder; every other line
# goes byte for byte, for the CLI to judge as in the set itself. Everything else on the export line
# stays, for the CLI to apply as the set's own export does (rate, peak, fade, loudness and any key
# it learns later), except what Godot 3 cannot hold: its samples have 16 bits at most, so FLAC and
# other sample sizes are built as 16-bit WAV (FLAC's default peak is WAV's). Ogg stays Ogg.
# {"bytes", "has_line"}.
static func set_for_work_folder(source: PoolByteArray) -> Dictionary:
	var tag := Engine3.ascii_bytes(EXPORT_TAG)
	var out := PoolByteArray()
	var has_line := false
	var start := 0
	while start < source.size():
		var end := start
		while end < source.size() and source[end] != 10:
			end += 1
		var line := Engine3.slice_bytes(source, start, end)
		var after := tag.size()
		if line.size() >= after and Engine3.slice_bytes(line, 0, after) == tag \
				and (line.size() == after or line[after] == 32 or line[after] == 13):
			var text := line.get_string_from_utf8()
			var cr := text.ends_with("\r")
			line = Engine3.utf8_bytes(
				export_line_in_work_folder(text.trim_suffix("\r")) + ("\r" if cr else ""))
			has_line = true
		out.append_array(line)
		if end < source.size():
			out.append(10)
		start = end + 1
	return {"bytes": out, "has_line": has_line}


static func export_line_in_work_folder(line: String) -> String:
	var words := Array(line.substr(EXPORT_TAG.length()).split(" ", false))
	var ogg := false
	for word in words:
		if word.to_lower() == "format=ogg":
			ogg = true
	var out := [EXPORT_TAG, "folder=" + WORK_OUT]
	for word in words:
		if word.begins_with("folder="):
			continue
		if not ogg and word.begins_with("format="):
			word = "format=wav"
		elif not ogg and word.begins_with("bits="):
			word = "bits=16"
		out.append(word)
	return Engine3.join(out, " ")


# {"error": why it failed, or "", "sounds": name -> stream, sorted by name}.
static func build(source_file: String, is_set: bool) -> Dictionary:
	var source = Engine3.read_bytes(source_file)
	if source == null:
		return failed("cannot read %s" % source_file)
	var work := make_work_folder()
	if work == "":
		return failed("cannot make a work folder in %s" % temp_base())
	var built := build_in(work, source_file, source, is_set)
	Engine3.remove_tree(work)
	return built


static func build_in(work: String, source_file: String, source: PoolByteArray,
		is_set: bool) -> Dictionary:
	var args := ["render"]
	var work_file := work.plus_file(WORK_SET if is_set else WORK_SOUND)
	if is_set:
		var copy := set_for_work_folder(source)
		if not Engine3.write_bytes(work_file, copy.bytes):
			return failed("cannot write in %s" % work)
		args += ["--codes", work_file]
		if not copy.has_line:
			args += ["-o", work.plus_file(WORK_OUT) + "/"]
	else:
		if not Engine3.write_bytes(work_file, source):
			return failed("cannot write in %s" % work)
		args += [work_file, "-o", work.plus_file("sound.wav")]
	args += ["--json", "-q"]
	var cli := cli_path()
	var run := Engine3.execute(cli, args)
	if run.has("refused"):
		return failed(run.refused)
	var records := []
	var messages := []
	for line in run.text.split("\n", false):
		var record = Engine3.parse_json_line(line) if line.begins_with("{") else null
		if record is Dictionary:
			records.append(record)
		else:
			messages.append(line)
	# The CLI names the copy; the user knows the file it came from (its lines keep their numbers).
	var said := "" if messages.empty() else ": " + Engine3.join(messages, "; ")
	said = said.replace(work_file, source_file)
	if run.code == 127 or run.code == 126:
		return failed(
			"cannot run chirpel-cli '%s'%s; install chirpel-cli or set %s in the Project Settings to its path"
			% [cli, said, CLI_SETTING])
	if run.code != 0:
		return failed("chirpel-cli '%s' failed with exit status %d%s" % [cli, run.code, said])
	var paths := {}
	for record in records:
		if record.get("status") != "removed":
			var path := str(record.get("path", ""))
			paths[str(record.get("name", path.get_file().get_basename()))] = path
	if paths.empty():
		return failed("chirpel-cli '%s' made no sounds%s" % [cli, said])
	# The CLI reports each output as it is done, in no fixed order; by name, the same set always
	# imports as the same bytes.
	var names := paths.keys()
	names.sort()
	var sounds := {}
	for name in names:
		var stream = read_stream(paths[name])
		if stream is String:
			return failed("%s: %s" % [paths[name], stream])
		sounds[name] = stream
	return {"error": "", "sounds": sounds}


static func failed(why: String) -> Dictionary:
	return {"error": why, "sounds": {}}


static func temp_base() -> String:
	var base := OS.get_environment("TMPDIR")
	return base if base.begins_with("/") else "/tmp"


static func make_work_folder() -> String:
	for attempt in 16:
		var path := temp_base().plus_file(
			"chirpel-godot-%d-%d-%d" % [OS.get_process_id(), OS.get_ticks_usec(), randi()])
		if Engine3.make_folder(path):
			return path
	return ""


# An audio stream of the file, or why it is none.
static func read_stream(path: String):
	var bytes = Engine3.read_bytes(path)
	if bytes == null:
		return "cannot read it"
	match path.get_extension().to_lower():
		"wav":
			return wav_stream(bytes)
		"ogg":
			return Engine3.ogg_stream(bytes)
	return "not a WAV or Ogg file"


static func u16(bytes: PoolByteArray, at: int) -> int:
	return bytes[at] | (bytes[at + 1] << 8)


static func u32(bytes: PoolByteArray, at: int) -> int:
	return u16(bytes, at) | (u16(bytes, at + 2) << 16)


static func ascii(bytes: PoolByteArray, at: int) -> String:
	return Engine3.slice_bytes(bytes, at, at + 4).get_string_from_ascii()


# A mono 16-bit PCM WAV as a stream at its own rate, or why it is none.
static func wav_stream(bytes: PoolByteArray):
	if bytes.size() < 12 or ascii(bytes, 0) != "RIFF" or ascii(bytes, 8) != "WAVE":
		return "not a WAV file"
	var rate := 0
	var at := 12
	while at + 8 <= bytes.size():
		var id := ascii(bytes, at)
		var size := u32(bytes, at + 4)
		var body := at + 8
		if body + size > bytes.size():
			return "its %s chunk is cut short" % id
		if id == "fmt ":
			if size < 16 or u16(bytes, body) != 1 or u16(bytes, body + 2) != 1 \
					or u16(bytes, body + 14) != 16:
				return "not mono 16-bit PCM"
			rate = u32(bytes, body + 4)
		elif id == "data":
			if rate == 0:
				return "its data comes before its format"
			return Engine3.sample_stream(rate, Engine3.slice_bytes(bytes, body, body + size))
		at = body + size + (size & 1)
	return "it holds no samples"
