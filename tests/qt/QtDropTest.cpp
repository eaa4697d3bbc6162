// Drag and drop on the real window: what a drop on it raises, and the file a drag from the
// waveform view hands out.

#include <gtest/gtest.h>
#include <unistd.h>

#include <QDropEvent>
#include <QFile>
#include <QMimeData>
#include <QTest>
#include <QUrl>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "io/SoundCode.h"
#include "platform/headless/MemoryPlatform.h"
#include "platform/headless/ScriptedDialogs.h"
#include "platform/qt/QtToolkit.h"
#include "ui/Application.h"
#include "ui/Controls.h"

namespace chirpel {
namespace {

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

class QtDrop : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() / ("chirpel-drop-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  // A drop of data in the middle of the window; what it raised.
  static std::vector<ToolkitEvent> dropOn(QtToolkit& toolkit, const QMimeData& data) {
    QWidget* window = toolkit.window();
    const QPointF at(window->width() / 2.0, window->height() - 10.0);
    QDragEnterEvent enter(at.toPoint(), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(window, &enter);
    EXPECT_TRUE(enter.isAccepted()) << "the window takes every drop";
    QDropEvent drop(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(window, &drop);
    std::vector<ToolkitEvent> events;
    while (const std::optional<ToolkitEvent> event = toolkit.pollEvent()) events.push_back(*event);
    return events;
  }

  std::filesystem::path dir_;
};

TEST_F(QtDrop, AFileOrATextDroppedOnTheWindowIsHandedOn) {
  QtToolkit toolkit;
  toolkit.openWindow(kWindowTitle, kClientWidth, kClientHeight);
  buildMainWindow(toolkit);
  buildPanelControls(toolkit);
  while (toolkit.pollEvent()) {
  }
  const std::string file = (dir_ / "boom.bsf").string();
  QMimeData urls;
  urls.setUrls({QUrl::fromLocalFile(QString::fromStdString(file))});
  urls.setText("file://ignored");
  std::vector<ToolkitEvent> raised = dropOn(toolkit, urls);
  ASSERT_EQ(raised.size(), 1u);
  EXPECT_EQ(raised[0].source, ToolkitEvent::Source::kDrop);
  Drop dropped = toolkit.takeDrop();
  EXPECT_EQ(dropped.file, file);
  EXPECT_EQ(dropped.text, "");
  EXPECT_EQ(toolkit.takeDrop().file, "") << "a drop is handed out once";

  QMimeData text;
  text.setText("some text");
  raised = dropOn(toolkit, text);
  ASSERT_EQ(raised.size(), 1u);
  dropped = toolkit.takeDrop();
  EXPECT_EQ(dropped.file, "");
  EXPECT_EQ(dropped.text, "some text");

  QMimeData image;
  image.setData("image/png", QByteArray("\x89PNG", 4));
  raised = dropOn(toolkit, image);
  ASSERT_EQ(raised.size(), 1u) << "even a drop the program cannot use is answered";
  dropped = toolkit.takeDrop();
  EXPECT_TRUE(dropped.file.empty() && dropped.text.empty());
}

// The sound of a file dropped on the running window, and then dragged out of its waveform view:
// the same bytes as Save Wav writes (the sound has no noise, so every render is the same).
TEST_F(QtDrop, TheWaveformHandsOutWhatSaveWavWrites) {
  QtToolkit toolkit;
  RecordingSoundOutput sound;
  MemoryClipboard clipboard;
  ManualClock clock;
  ScriptedDialogs dialogs;
  Application app({toolkit, sound, clipboard, clock, dialogs});
  app.start();
  ASSERT_TRUE(app.runPass());

  SoundParams square;
  resetParams(square);
  square.sustain = 0.2f;
  const std::string file = (dir_ / "square.bsf").string();
  std::ofstream(file) << encodeSoundCode(square);
  QMimeData urls;
  urls.setUrls({QUrl::fromLocalFile(QString::fromStdString(file))});
  dropOn(toolkit, urls);
  app.dispatchCommand(0, ToolkitEvent::Source::kDrop);
  ASSERT_TRUE(app.runPass());
  EXPECT_EQ(app.status(), "Loaded square.bsf");
  EXPECT_TRUE(app.params() == square);

  const std::unique_ptr<QMimeData> dragged = toolkit.dragData(kWaveformView);
  ASSERT_TRUE(dragged && dragged->hasUrls());
  const QUrl url = dragged->urls().front();
  ASSERT_TRUE(url.isLocalFile());
  EXPECT_TRUE(url.toLocalFile().endsWith("/square.wav"));

  const std::string saved = (dir_ / "saved.wav").string();
  dialogs.paths = {saved};
  app.dispatchCommand(16, ToolkitEvent::Source::kShortcut);
  const std::string savedBytes = readFile(saved);
  ASSERT_FALSE(savedBytes.empty());
  EXPECT_TRUE(readFile(url.toLocalFile().toStdString()) == savedBytes)
      << "the dragged file differs from the saved one";
}

// A drop target may still be copying the file of one drag when the next drag starts: the new
// file takes the name, and the one being read keeps its bytes.
TEST_F(QtDrop, ANewDragLeavesTheLastDragsFileToItsReader) {
  QtToolkit toolkit;
  const std::vector<uint8_t> first(5000, 'a');
  const std::vector<uint8_t> second(100, 'b');
  toolkit.setDragFile(kWaveformView, "sound.wav", first);
  const std::unique_ptr<QMimeData> before = toolkit.dragData(kWaveformView);
  ASSERT_TRUE(before && before->hasUrls());
  const std::string path = before->urls().front().toLocalFile().toStdString();
  std::ifstream reading(path, std::ios::binary);
  ASSERT_TRUE(reading.is_open());

  toolkit.setDragFile(kWaveformView, "sound.wav", second);
  const std::unique_ptr<QMimeData> after = toolkit.dragData(kWaveformView);
  ASSERT_TRUE(after && after->hasUrls());
  ASSERT_EQ(after->urls().front().toLocalFile().toStdString(), path);
  EXPECT_EQ(readFile(path), std::string(100, 'b'));
  const std::string stillRead(std::istreambuf_iterator<char>(reading), {});
  EXPECT_TRUE(stillRead == std::string(5000, 'a')) << "the file changed under its reader";
}

}  // namespace
}  // namespace chirpel
