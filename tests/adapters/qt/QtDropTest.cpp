// Drag and drop on the real window: what a drop on it raises, and the file a drag from the
// waveform view hands out.

#include <gtest/gtest.h>
#include <unistd.h>

#include <QDrag>
#include <QDropEvent>
#include <QFile>
#include <QMimeData>
#include <QTest>
#include <QTimer>
#include <QUrl>
#include <QWindow>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>

#include "adapters/headless/MemoryPlatform.h"
#include "adapters/headless/ScriptedDialogs.h"
#include "adapters/qt/QtToolkit.h"
#include "io/SoundCode.h"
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

  // What the window did with a drag of data that offers a copy or a move and proposes the move, as
  // text editors and file managers do: the action it answered the drag's entry and its drop with
  // (IgnoreAction for a refusal; a refused entry gets no drop), and the events it raised.
  struct Answer {
    Qt::DropAction entered = Qt::IgnoreAction;
    Qt::DropAction dropped = Qt::IgnoreAction;
    std::vector<ToolkitEvent> raised;
  };
  static Answer dragOnto(QtToolkit& toolkit, const QMimeData& data) {
    QWidget* window = toolkit.window();
    const QPointF at(window->width() / 2.0, window->height() - 10.0);
    const Qt::DropActions offered = Qt::CopyAction | Qt::MoveAction;
    Answer answer;
    QDragEnterEvent enter(at.toPoint(), offered, &data, Qt::LeftButton, Qt::NoModifier);
    enter.setDropAction(Qt::MoveAction);
    QApplication::sendEvent(window, &enter);
    if (enter.isAccepted()) {
      answer.entered = enter.dropAction();
      QDropEvent drop(at, offered, &data, Qt::LeftButton, Qt::NoModifier);
      drop.setDropAction(Qt::MoveAction);
      QApplication::sendEvent(window, &drop);
      if (drop.isAccepted()) answer.dropped = drop.dropAction();
    }
    while (const std::optional<ToolkitEvent> event = toolkit.pollEvent())
      answer.raised.push_back(*event);
    return answer;
  }

  std::filesystem::path dir_;
};

// Only what the program can load is taken, and then as a copy; the rest is refused as it enters,
// so that its source keeps it, and is still handed on for the status line.
TEST_F(QtDrop, TakesALoadableDropAsACopyAndRefusesTheRest) {
  QtToolkit toolkit;
  toolkit.openWindow(kWindowTitle, kClientWidth, kClientHeight);
  buildMainWindow(toolkit);
  buildPanelControls(toolkit);
  toolkit.setDropFilter(&Application::canLoadDrop);
  while (toolkit.pollEvent()) {
  }
  const std::string file = (dir_ / "boom.bsf").string();
  const std::string code = encodeSoundCode(SoundParams{});
  struct Case {
    const char* what;
    std::function<void(QMimeData&)> fill;
    bool taken;
    Drop handedOn;
  };
  const Case cases[] = {
      {"a .bsf file",
       [&](QMimeData& d) {
         d.setUrls({QUrl::fromLocalFile(QString::fromStdString(file))});
         d.setText("file://ignored");
       },
       true,
       {file, ""}},
      {"a code",
       [&](QMimeData& d) { d.setText(QString::fromStdString(code + "\n")); },
       true,
       {"", code + "\n"}},
      {"notes", [](QMimeData& d) { d.setText("my level notes"); }, false, {"", "my level notes"}},
      {"a .txt file",
       [&](QMimeData& d) {
         d.setUrls({QUrl::fromLocalFile(QString::fromStdString(file + ".txt"))});
       },
       false,
       {file + ".txt", ""}},
      {"an image",
       [](QMimeData& d) { d.setData("image/png", QByteArray("\x89PNG", 4)); },
       false,
       {}},
  };
  for (const Case& c : cases) {
    QMimeData data;
    c.fill(data);
    const Answer answer = dragOnto(toolkit, data);
    const Qt::DropAction expected = c.taken ? Qt::CopyAction : Qt::IgnoreAction;
    EXPECT_EQ(answer.entered, expected) << c.what;
    EXPECT_EQ(answer.dropped, expected) << c.what;
    ASSERT_EQ(answer.raised.size(), 1u) << c.what << ": handed on once, taken or not";
    EXPECT_EQ(answer.raised[0].source, ToolkitEvent::Source::kDrop);
    const Drop dropped = toolkit.takeDrop();
    EXPECT_EQ(dropped.file, c.handedOn.file) << c.what;
    EXPECT_EQ(dropped.text, c.handedOn.text) << c.what;
    EXPECT_EQ(toolkit.takeDrop().file, "") << "a drop is handed out once";
  }
}

// A real drag from another window, through the platform's own drag and drop, offering a copy or
// a move and proposing the move: a code ends in a copy, notes in a refusal. The offscreen platform
// ends every drag at once, so this runs where a real one can: on X (e2e.drag starts an X server).
TEST_F(QtDrop, ARealDragOfferingAMoveEndsInACopyOrARefusal) {
  if (QGuiApplication::platformName() != "xcb") GTEST_SKIP() << "needs a real X server";
  QtToolkit toolkit;
  toolkit.openWindow(kWindowTitle, kClientWidth, kClientHeight);
  buildMainWindow(toolkit);
  buildPanelControls(toolkit);
  toolkit.setDropFilter(&Application::canLoadDrop);
  QWidget* window = toolkit.window();
  window->move(0, 0);
  QWidget source;
  source.setWindowTitle("drag source");
  source.setGeometry(kClientWidth + 40, 0, 100, 100);
  source.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&source));
  while (toolkit.pollEvent()) {
  }

  const auto drag = [&](const QString& text) {
    auto* data = new QMimeData;
    data->setText(text);
    QDrag* dragging = new QDrag(&source);
    dragging->setMimeData(data);
    // The pointer goes over the window's free area and lets go there, from inside the drag's loop.
    const QPoint target = window->mapToGlobal(QPoint(600, 500));
    QWindow* over = window->windowHandle();
    for (int step = 1; step <= 4; ++step)
      QTimer::singleShot(50 * step, [=] {
        QTest::mouseMove(over, over->mapFromGlobal(target - QPoint(4 - step, 0)));
      });
    QTimer::singleShot(300, [=] {
      QTest::mouseRelease(over, Qt::LeftButton, Qt::NoModifier, over->mapFromGlobal(target));
    });
    const Qt::DropAction result = dragging->exec(Qt::CopyAction | Qt::MoveAction, Qt::MoveAction);
    return result;
  };
  const std::string code = encodeSoundCode(SoundParams{});
  EXPECT_EQ(drag(QString::fromStdString(code)), Qt::CopyAction);
  std::vector<ToolkitEvent> raised;
  while (const std::optional<ToolkitEvent> event = toolkit.pollEvent()) raised.push_back(*event);
  ASSERT_EQ(raised.size(), 1u);
  EXPECT_EQ(toolkit.takeDrop().text, code);

  EXPECT_EQ(drag("my level notes"), Qt::IgnoreAction);
  raised.clear();
  while (const std::optional<ToolkitEvent> event = toolkit.pollEvent()) raised.push_back(*event);
  ASSERT_EQ(raised.size(), 1u) << "the refusal is handed on for the status line";
  EXPECT_EQ(toolkit.takeDrop().text, "my level notes");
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
  ASSERT_EQ(dragOnto(toolkit, urls).dropped, Qt::CopyAction);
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
