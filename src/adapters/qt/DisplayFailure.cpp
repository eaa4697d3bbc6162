/*
 * Swaps in a message handler that stores what Qt reports until either a fatal message arrives or
 * end() is called. On the fatal one, the stored warnings are searched for the plugin that failed,
 * and its name decides which environment variable the printed line mentions. Otherwise end()
 * reinstates the earlier handler and replays the store in order. The store and the earlier handler
 * are file-level, because a Qt message handler is a plain function without an object.
 */
#include "adapters/qt/DisplayFailure.h"

#include <unistd.h>

#include <QString>
#include <QtGlobal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace chirpel {

namespace {

struct HeldMessage {
  QtMsgType type;
  std::string category;
  QString text;
};

QtMessageHandler previousHandler = nullptr;
std::vector<HeldMessage> held;

std::string environment(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

// The plugin Qt tried last, from its warning 'Could not load the Qt platform plugin "xcb" ...'.
std::string failedPlugin() {
  const QString marker = QStringLiteral("platform plugin \"");
  // Newest first, so the last plugin tried wins. In the warning quoted above, the marker starts at
  // 22 and is 17 long, so the name runs from 39 to the quote at 42: "xcb".
  for (auto message = held.rbegin(); message != held.rend(); ++message) {
    const qsizetype start = message->text.indexOf(marker);
    if (start < 0) continue;
    const qsizetype from = start + marker.size();
    const qsizetype to = message->text.indexOf(u'"', from);
    // Also skips a message without a closing quote, where the search gives -1.
    if (to > from) return message->text.mid(from, to - from).toStdString();
  }
  return {};
}

std::string failureLine() {
  const std::string plugin = failedPlugin();
  if (plugin.starts_with("wayland")) {
    const std::string name = environment("WAYLAND_DISPLAY");
    if (name.empty()) return "cannot open the Wayland display (WAYLAND_DISPLAY is not set)";
    return "cannot open the Wayland display '" + name + "'";
  }
  if (plugin == "xcb") {
    const std::string name = environment("DISPLAY");
    if (name.empty()) return "cannot open the display (DISPLAY is not set)";
    return "cannot open the display '" + name + "'";
  }
  if (!plugin.empty()) return "cannot open the display (Qt's \"" + plugin + "\" platform failed)";
  return "cannot open the display";
}

void holdOrReport(QtMsgType type, const QMessageLogContext& context, const QString& text) {
  if (type != QtFatalMsg) {
    held.push_back({type, context.category ? context.category : "", text});
    return;
  }
  std::fprintf(stderr, "chirpel: %s\n", failureLine().c_str());
  std::fflush(stderr);
  // Qt would abort once this returns; nothing of the program has started yet.
  ::_exit(1);
}

}  // namespace

DisplayFailure::DisplayFailure() {
  held.clear();
  previousHandler = qInstallMessageHandler(holdOrReport);
}

DisplayFailure::~DisplayFailure() {
  end();
}

void DisplayFailure::end() {
  // The destructor calls this too, so a second call must not replay anything.
  if (ended_) return;
  ended_ = true;
  // Reinstated before the replay: a message raised during it would otherwise be added to the list
  // being walked.
  qInstallMessageHandler(previousHandler);
  for (const HeldMessage& message : held) {
    const QMessageLogContext context(nullptr, 0, nullptr, message.category.c_str());
    if (previousHandler)
      previousHandler(message.type, context, message.text);
    else
      std::fprintf(stderr, "%s\n",
                   qPrintable(qFormatLogMessage(message.type, context, message.text)));
  }
  held.clear();
}

}  // namespace chirpel
