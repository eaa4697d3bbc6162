#include "adapters/qt/QtToolkit.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QDialog>
#include <QDir>
#include <QDrag>
#include <QDropEvent>
#include <QFile>
#include <QFileInfo>
#include <QFileSystemWatcher>
#include <QFont>
#include <QFontMetrics>
#include <QGroupBox>
#include <QHeaderView>
#include <QKeyEvent>
#include <QKeySequence>
#include <QLabel>
#include <QMenu>
#include <QMimeData>
#include <QMouseEvent>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QSignalBlocker>
#include <QStyle>
#include <QTabBar>
#include <QTemporaryDir>
#include <QTimer>
#include <QTreeWidget>
#include <QUrl>
#include <QWidget>
#include <algorithm>
#include <set>
#include <unordered_set>
#include <vector>

#include "adapters/qt/WaveformView.h"
#include "adapters/qt/Widgets.h"
#include "io/Files.h"

namespace chirpel {

namespace {

QString toQString(std::string_view text) {
  return QString::fromUtf8(text.data(), qsizetype(text.size()));
}

// A caption as rich text: the letter after "&" underlined, "&&" a literal ampersand.
QString mnemonicRichText(const QString& caption) {
  QString html;
  for (qsizetype i = 0; i < caption.size(); ++i) {
    const QChar c = caption[i];
    if (c == u'&' && i + 1 < caption.size()) {
      const QString next = QString(caption[++i]).toHtmlEscaped();
      html += caption[i] == u'&' ? next : QStringLiteral("<u>%1</u>").arg(next);
    } else {
      html += QString(c).toHtmlEscaped();
    }
  }
  return html;
}

// The caption as drawn, without its mnemonic marks.
QString visibleText(const QString& caption) {
  QString text;
  for (qsizetype i = 0; i < caption.size(); ++i) {
    if (caption[i] == u'&' && i + 1 < caption.size()) ++i;
    text += caption[i];
  }
  return text;
}

// The layout's pixel sizes suit a narrower font than most desktops' default. A caption that would
// not fit keeps the font's height and is drawn narrower instead of being cut off.
void condenseToFit(QWidget* widget, const QString& caption, int available) {
  const QString text = visibleText(caption);
  QFont font = widget->font();
  if (QFontMetrics(font).horizontalAdvance(text) <= available) return;
  constexpr int kNarrowest = QFont::UltraCondensed;
  for (int stretch = QFont::Unstretched;
       QFontMetrics(font).horizontalAdvance(text) > available && stretch > kNarrowest;) {
    stretch = std::max(kNarrowest, stretch - 2);
    font.setStretch(stretch);
  }
  widget->setFont(font);
}

std::optional<KeyModifiers> bindable(Qt::KeyboardModifiers modifiers) {
  if (modifiers == Qt::NoModifier) return KeyModifiers::kNone;
  if (modifiers == Qt::AltModifier) return KeyModifiers::kAlt;
  if (modifiers == Qt::ControlModifier) return KeyModifiers::kCtrl;
  if (modifiers == (Qt::ControlModifier | Qt::ShiftModifier)) return KeyModifiers::kCtrlShift;
  return std::nullopt;
}

// Qt's key code for a shortcut key.
int qtKeyOf(char key) {
  if (key >= functionKey(1) && key <= functionKey(12)) return Qt::Key_F1 + (key - functionKey(1));
  switch (key) {
    case kInsertKey:
      return Qt::Key_Insert;
    case kDeleteKey:
      return Qt::Key_Delete;
    case kUpKey:
      return Qt::Key_Up;
    case kDownKey:
      return Qt::Key_Down;
    case kTabKey:
      return Qt::Key_Tab;
    default:
      // Qt's key codes for digits and capital letters are their ASCII codes.
      return int(key);
  }
}

// Room for text inside a push button, past its frame and bevel.
constexpr int kButtonTextInset = 6;

}  // namespace

// The top-level window. It has no close box, so a close request (the window manager's close
// command, Alt+F4) only queues a close event; the application loop decides what follows.
class QtToolkit::Window final : public QWidget {
 public:
  explicit Window(QtToolkit& toolkit) : toolkit_(toolkit) {}

 protected:
  void closeEvent(QCloseEvent* event) override {
    event->ignore();
    toolkit_.queue(ToolkitEvent::Source::kClose, 0);
  }

  // A drop is taken as a copy, whatever the source proposes: a move would have the source delete
  // what it gave. What the program cannot load is refused, so that the source keeps it, and is
  // still handed on, so that the status line can say why.
  void dragEnterEvent(QDragEnterEvent* event) override {
    if (!take(event)) handOn(event);
  }
  void dragMoveEvent(QDragMoveEvent* event) override { take(event); }
  void dropEvent(QDropEvent* event) override {
    take(event);
    handOn(event);
  }

 private:
  static Drop dropOf(const QDropEvent* event) {
    Drop dropped;
    const QMimeData* data = event->mimeData();
    if (data->hasUrls()) {
      const QList<QUrl> urls = data->urls();
      if (!urls.isEmpty() && urls.front().isLocalFile())
        dropped.file = urls.front().toLocalFile().toStdString();
    } else if (data->hasText()) {
      dropped.text = data->text().toStdString();
    }
    return dropped;
  }

  // Accepts the event as a copy if the program can load what it holds; refuses it otherwise.
  bool take(QDropEvent* event) const {
    const bool taken = (event->possibleActions() & Qt::CopyAction) && toolkit_.dropFilter_ &&
                       toolkit_.dropFilter_(dropOf(event));
    if (taken) {
      event->setDropAction(Qt::CopyAction);
      event->accept();
    } else {
      event->setDropAction(Qt::IgnoreAction);
      event->ignore();
    }
    return taken;
  }

  void handOn(const QDropEvent* event) {
    toolkit_.dropped_ = dropOf(event);
    toolkit_.queue(ToolkitEvent::Source::kDrop, 0);
  }

 public:
 private:
  QtToolkit& toolkit_;
};

// Routes key presses in the window before any widget sees them. Every ShortcutOverride is
// accepted, so Qt's shortcut map never acts here: the mnemonics Qt grabs for "&" captions stay
// inert and cannot collide with the bindings. A bound key then becomes a shortcut event and is
// swallowed; every other key goes on to the focused control.
class QtToolkit::KeyRouter final : public QObject {
 public:
  explicit KeyRouter(QtToolkit& toolkit) : toolkit_(toolkit) {}

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    const QEvent::Type type = event->type();
    if (type == QEvent::FocusIn) {
      // Qt forgets a keyboard focus change whenever the window is activated again; the focus
      // mark is to stay all the same.
      if (const auto* widget = qobject_cast<QWidget*>(watched);
          widget && widget->window() == toolkit_.window_.get())
        toolkit_.window_->setAttribute(Qt::WA_KeyboardFocusChange);
      return false;
    }
    if (type != QEvent::ShortcutOverride && type != QEvent::KeyPress) return false;
    const auto* widget = qobject_cast<QWidget*>(watched);
    if (widget == nullptr || widget->window() != toolkit_.window_.get()) return false;
    if (type == QEvent::ShortcutOverride) {
      event->accept();
      return true;
    }
    // An open readout editor takes every key; the shortcuts return when it closes.
    if (dynamic_cast<const ReadoutEditor*>(widget)) return false;
    const auto* key = static_cast<QKeyEvent*>(event);
    // Exact modifier states only: any other mix, AltGr or the keypad make a different key.
    const std::optional<KeyModifiers> modifiers = bindable(key->modifiers());
    if (!modifiers) return false;
    std::optional<int> command = toolkit_.controlCommandFor(widget, key->key(), *modifiers);
    if (!command) command = toolkit_.commandFor(key->key(), *modifiers);
    if (!command) return false;
    toolkit_.queue(ToolkitEvent::Source::kShortcut, *command);
    return true;
  }

 private:
  QtToolkit& toolkit_;
};

// Rows of label and time. Typed letters do not search the rows: they are the window's shortcuts,
// and any other letter would jump to a step and play it.
class QtToolkit::RowList final : public QTreeWidget {
 public:
  explicit RowList(QWidget* parent) : QTreeWidget(parent) {
    setColumnCount(2);
    setHeaderHidden(true);
    setRootIsDecorated(false);
    setUniformRowHeights(true);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setAllColumnsShowFocus(true);
    // The label takes all the width the time leaves, whenever the list is laid out, so that no
    // label is cut short while the list has room for it. The time column is sized from the
    // shapes of its texts, not by measuring every row: with a full history, sizing it to its
    // contents laid out a thousand texts on every step.
    header()->setStretchLastSection(false);
    header()->setSectionResizeMode(0, QHeaderView::Stretch);
    header()->setSectionResizeMode(1, QHeaderView::Fixed);
  }

  void keyboardSearch(const QString&) override {}

  // What the rows show now, to compare with in plain strings.
  std::vector<ListRow> shown;

  // Times differ in their digits alone within one format, so each distinct shape is measured
  // once, with the font's widest digit in every digit's place.
  void fitTimeColumn() {
    const QFontMetrics metrics(font());
    QChar widest = u'0';
    for (char16_t digit = u'1'; digit <= u'9'; ++digit)
      if (metrics.horizontalAdvance(QChar(digit)) > metrics.horizontalAdvance(widest))
        widest = QChar(digit);
    std::set<std::string> shapes;
    for (const ListRow& row : shown) {
      std::string shape = row.time;
      for (char& c : shape)
        if (c >= '0' && c <= '9') c = '0';
      shapes.insert(std::move(shape));
    }
    int width = 0;
    for (const std::string& shape : shapes) {
      QString text = toQString(shape);
      text.replace(u'0', widest);
      width = std::max(width, metrics.horizontalAdvance(text));
    }
    // The margins an item's text is drawn within, on both sides.
    const int margin = style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, this) + 1;
    header()->resizeSection(1, width + 4 * margin);
  }

 protected:
  // The right button only brings up the row's menu: choosing the row would go back to its step.
  void mousePressEvent(QMouseEvent* event) override {
    if (event->button() == Qt::RightButton) {
      event->accept();
      return;
    }
    QTreeWidget::mousePressEvent(event);
  }
};

// Rows under a header of headings. Typed letters do not search the rows, as in the row list;
// Enter and a double-click activate the current row.
class QtToolkit::Table final : public QTreeWidget {
 public:
  Table(QWidget* parent, std::function<void(int)> activated, std::function<void()> pressedAgain)
      : QTreeWidget(parent),
        activated_(std::move(activated)),
        pressedAgain_(std::move(pressedAgain)) {
    setRootIsDecorated(false);
    setUniformRowHeights(true);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setAllColumnsShowFocus(true);
    measureWith(font());
    connect(this, &QTreeWidget::itemDoubleClicked, this,
            [this](QTreeWidgetItem* item, int) { activated_(indexOfTopLevelItem(item)); });
  }

  void keyboardSearch(const QString&) override {}

  // What the rows show now, to compare with in plain strings.
  std::vector<TableRow> shown;

  // The columns after the first are as wide as their widest text, and only grow: each cell
  // written is measured once as it is written, where sizing the columns to their contents would
  // measure every row again at every change, which a large set pays for each length that arrives.
  // A text measured once is not measured again: a set's lengths and waves repeat.
  void fitColumns(const TableRow& row) {
    measured_.resize(row.cells.size());
    for (std::size_t column = 1; column < row.cells.size() && int(column) < columnCount();
         ++column) {
      if (!measured_[column].insert(row.cells[column]).second) continue;
      const int width = cellMetrics_.horizontalAdvance(toQString(row.cells[column])) + padding_;
      if (width > header()->sectionSize(int(column))) header()->resizeSection(int(column), width);
    }
  }
  // The headings' widths, the narrowest the columns may be.
  void fitHeadings() {
    measured_.clear();
    for (int column = 1; column < columnCount(); ++column)
      header()->resizeSection(column, header()->sectionSizeHint(column));
  }

  QTreeWidgetItem* newItem(const TableRow& row) const {
    auto* item = new QTreeWidgetItem;
    item->setTextAlignment(1, Qt::AlignRight | Qt::AlignVCenter);
    // A new item has the table's font already.
    writeItem(item, row, row.marked);
    return item;
  }

  void writeItem(QTreeWidgetItem* item, const TableRow& row, bool setFonts = true) const {
    QFont bold = font();
    bold.setBold(row.marked);
    for (std::size_t column = 0; column < row.cells.size(); ++column) {
      item->setText(int(column), toQString(row.cells[column]));
      if (setFonts) item->setFont(int(column), bold);
    }
  }

  void changeEvent(QEvent* event) override {
    QTreeWidget::changeEvent(event);
    if (event->type() == QEvent::FontChange) measureWith(font());
  }

  void measureWith(const QFont& font) {
    QFont bold = font;
    bold.setBold(true);
    cellMetrics_ = QFontMetrics(bold);
    measured_.clear();
    // The margins an item's text is drawn within, on both sides.
    padding_ = 4 * (style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, this) + 1);
  }

 protected:
  void keyPressEvent(QKeyEvent* event) override {
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && currentItem() &&
        event->modifiers() == Qt::NoModifier) {
      activated_(indexOfTopLevelItem(currentItem()));
      return;
    }
    QTreeWidget::keyPressEvent(event);
  }

  // A click on the row already chosen is a choice too (it plays the sound again), though the
  // current row does not change.
  void mousePressEvent(QMouseEvent* event) override {
    QTreeWidgetItem* before = currentItem();
    QTreeWidget::mousePressEvent(event);
    if (before && event->button() == Qt::LeftButton && currentItem() == before &&
        itemAt(event->position().toPoint()) == before)
      pressedAgain_();
  }

 private:
  QFontMetrics cellMetrics_{QFont()};
  std::vector<std::unordered_set<std::string>> measured_;  // by column
  int padding_ = 0;
  std::function<void(int)> activated_;
  std::function<void()> pressedAgain_;
};

QtToolkit::QtToolkit()
    : style_(std::make_unique<WindowStyle>()),
      window_(std::make_unique<Window>(*this)),
      keyRouter_(std::make_unique<KeyRouter>(*this)),
      wakeTimer_(std::make_unique<QTimer>()) {
  wakeTimer_->setSingleShot(true);
  wakeTimer_->setTimerType(Qt::PreciseTimer);
  QObject::connect(wakeTimer_.get(), &QTimer::timeout, wakeTimer_.get(), [this] { woken_ = true; });
  window_->setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
  // The styles show a focus mark only after a keyboard focus change; this window shows it always.
  window_->setAttribute(Qt::WA_KeyboardFocusChange);
  window_->setAutoFillBackground(true);
  window_->setAcceptDrops(true);
  window_->setBackgroundRole(QPalette::Window);
  qApp->installEventFilter(keyRouter_.get());
  installAccessibleWidgets();
}

// The controls are the window's children and go with it.
QtToolkit::~QtToolkit() {
  qApp->removeEventFilter(keyRouter_.get());
}

QWidget* QtToolkit::window() const {
  return window_.get();
}

QWidget* QtToolkit::widget(int control) const {
  const auto found = widgets_.find(control);
  return found == widgets_.end() ? nullptr : found->second;
}

void QtToolkit::openWindow(std::string_view title, int clientWidth, int clientHeight) {
  window_->setWindowTitle(toQString(title));
  // Centered on the screen's free area, and cut to it on a screen too small for the window.
  QSize size(clientWidth, clientHeight);
  QRect screen(QPoint(0, 0), size);
  if (const QScreen* primary = QGuiApplication::primaryScreen()) {
    screen = primary->availableGeometry();
    size = size.boundedTo(screen.size());
  }
  window_->setFixedSize(size);
  window_->setGeometry(QStyle::alignedRect(Qt::LeftToRight, Qt::AlignCenter, size, screen));
  window_->show();
}

void QtToolkit::setWindowTitle(std::string_view title) {
  window_->setWindowTitle(toQString(title));
}

void QtToolkit::addControl(int control, QWidget* widget, Rect rect) {
  widget->setStyle(style_.get());
  widget->setGeometry(rect.x, rect.y, rect.width, rect.height);
  widget->show();
  widgets_[control] = widget;
}

void QtToolkit::queue(ToolkitEvent::Source source, int number) {
  queue(source, number, 0);
}

void QtToolkit::queue(ToolkitEvent::Source source, int number, int drag) {
  events_.push_back({source, number, drag});
}

void QtToolkit::createFrame(int control, Rect rect, std::string_view caption) {
  auto* frame = new QGroupBox(toQString(caption), window_.get());
  frame->setFocusPolicy(Qt::NoFocus);
  addControl(control, frame, rect);
}

void QtToolkit::createButton(int control, Rect rect, std::string_view caption) {
  auto* button = new QPushButton(toQString(caption), window_.get());
  // Keep the underline but drop the Alt+letter shortcut Qt grabs for it: the window's own
  // bindings carry every keyboard command.
  button->setShortcut(QKeySequence());
  button->setAutoDefault(false);
  button->setFocusPolicy(Qt::StrongFocus);
  condenseToFit(button, button->text(), rect.width - kButtonTextInset);
  QObject::connect(button, &QPushButton::clicked, window_.get(),
                   [this, control] { queue(ToolkitEvent::Source::kControl, control); });
  addControl(control, button, rect);
}

void QtToolkit::createLabel(int control, Rect rect, std::string_view caption) {
  // Rich text shows the mnemonic underlined without the buddy (and shortcut) a plain QLabel
  // would need for it.
  auto* label = new QLabel(mnemonicRichText(toQString(caption)), window_.get());
  label->setTextFormat(Qt::RichText);
  label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  label->setFocusPolicy(Qt::NoFocus);
  condenseToFit(label, toQString(caption), rect.width);
  addControl(control, label, rect);
}

void QtToolkit::installShortcut(char key, KeyModifiers modifiers, int command) {
  shortcuts_[{qtKeyOf(key), modifiers}] = command;
}

void QtToolkit::installControlKey(int control, char key, KeyModifiers modifiers, int command) {
  controlKeys_[{control, qtKeyOf(key), modifiers}] = command;
}

std::optional<int> QtToolkit::controlCommandFor(const QWidget* receiver, int qtKey,
                                                KeyModifiers modifiers) const {
  int control = -1;
  for (const auto& [number, widget] : widgets_)
    if (widget == receiver) control = number;
  const auto found = controlKeys_.find({control, qtKey, modifiers});
  if (found == controlKeys_.end()) return std::nullopt;
  return found->second;
}

std::optional<int> QtToolkit::commandFor(int qtKey, KeyModifiers modifiers) const {
  const auto found = shortcuts_.find({qtKey, modifiers});
  if (found == shortcuts_.end()) return std::nullopt;
  return found->second;
}

void QtToolkit::focusControl(int control) {
  if (QWidget* target = widget(control)) target->setFocus(Qt::OtherFocusReason);
}

int QtToolkit::focusedControl() const {
  // The window's own focus widget, which takes its keys: after a modal box the application's
  // focus stays empty until the window is activated again, and the keys go there all the same.
  const QWidget* focused = window_->focusWidget();
  if (focused == nullptr) return -1;
  for (const auto& [control, widget] : widgets_)
    if (widget == focused) return control;
  return -1;
}

void QtToolkit::createSlider(int control, Rect rect, int min, int max) {
  auto* slider = new FocusScrollBar(window_.get());
  slider->setRange(min, max);
  slider->setSingleStep(1);
  slider->setPageStep(1);
  // QScrollBar inverts its keys by default, which would make Right step down.
  slider->setInvertedControls(false);
  slider->setFocusPolicy(Qt::StrongFocus);
  slider->setValue(std::clamp(0, min, max));
  // actionTriggered comes for every user step, also one that cannot move at either end, and
  // never for setValue from the program; the value is applied right after it, before the loop
  // reads the slider.
  QObject::connect(slider, &QAbstractSlider::actionTriggered, window_.get(),
                   [this, control, slider](int action) {
                     const bool dragging =
                         action == QAbstractSlider::SliderMove && slider->isSliderDown();
                     queue(ToolkitEvent::Source::kControl, control, dragging ? drags_[control] : 0);
                   });
  QObject::connect(slider, &QAbstractSlider::sliderPressed, window_.get(),
                   [this, control] { drags_[control] = ++lastDrag_; });
  QObject::connect(slider, &QAbstractSlider::sliderReleased, window_.get(),
                   [this, control] { drags_.erase(control); });
  addControl(control, slider, rect);
  sliders_[control] = slider;
}

void QtToolkit::createList(int control, Rect rect, std::span<const std::string_view> items) {
  auto* list = new QComboBox(window_.get());
  list->setEditable(false);
  list->setFocusPolicy(Qt::StrongFocus);
  for (const std::string_view item : items) list->addItem(toQString(item));
  list->setCurrentIndex(-1);
  // The program sets the selection with signals blocked, so this fires for the user only.
  QObject::connect(list, &QComboBox::currentIndexChanged, window_.get(),
                   [this, control](int) { queue(ToolkitEvent::Source::kControl, control); });
  addControl(control, list, rect);
  lists_[control] = list;
}

void QtToolkit::createRowList(int control, Rect rect) {
  auto* list = new RowList(window_.get());
  list->setFocusPolicy(Qt::StrongFocus);
  // The program sets the current row with signals blocked, so this fires for the user only.
  QObject::connect(list, &QTreeWidget::currentItemChanged, window_.get(),
                   [this, control](QTreeWidgetItem* item, QTreeWidgetItem*) {
                     if (item) queue(ToolkitEvent::Source::kControl, control);
                   });
  addControl(control, list, rect);
  rowLists_[control] = list;
}

void QtToolkit::setRows(int control, std::span<const ListRow> rows) {
  const auto found = rowLists_.find(control);
  if (found == rowLists_.end()) return;
  RowList* list = found->second;
  const QSignalBlocker blocker(list);
  list->setCurrentItem(nullptr);
  std::vector<ListRow>& shown = list->shown;
  // At the bound the oldest row goes: take it off instead of rewriting every row below it.
  if (!rows.empty() && shown.size() > 1 && shown.front() != rows.front() &&
      shown[1] == rows.front()) {
    delete list->takeTopLevelItem(0);
    shown.erase(shown.begin());
  }
  while (shown.size() > rows.size()) {
    delete list->takeTopLevelItem(int(shown.size()) - 1);
    shown.pop_back();
  }
  bool timesChanged = false;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const ListRow& row = rows[i];
    if (i < shown.size() && shown[i] == row) continue;
    QTreeWidgetItem* item = list->topLevelItem(int(i));
    if (!item) {
      item = new QTreeWidgetItem(list);
      item->setTextAlignment(1, Qt::AlignRight | Qt::AlignVCenter);
      shown.emplace_back();
    }
    timesChanged = timesChanged || shown[i].time != row.time;
    item->setText(0, toQString(row.label));
    item->setText(1, toQString(row.time));
    item->setToolTip(0, toQString(row.toolTip));
    item->setToolTip(1, toQString(row.toolTip));
    // A mark is a heading across the row: not selectable, so a click leaves the selection
    // where it was and the arrow keys pass over it.
    item->setFlags(row.mark ? Qt::NoItemFlags : Qt::ItemIsSelectable | Qt::ItemIsEnabled);
    QFont font = list->font();
    font.setItalic(row.mark);
    item->setFont(0, font);
    list->setFirstColumnSpanned(int(i), {}, row.mark);
    shown[i] = row;
  }
  if (timesChanged) list->fitTimeColumn();
}

void QtToolkit::createReadout(int control, Rect rect) {
  auto* readout = new Readout(window_.get());
  readout->entered = [this, control] { queue(ToolkitEvent::Source::kEdit, control); };
  addControl(control, readout, rect);
  readout->editor()->setStyle(style_.get());
  readouts_[control] = readout;
  texts_[control] = readout;
}

void QtToolkit::openEditor(int control) {
  if (const auto readout = readouts_.find(control); readout != readouts_.end())
    readout->second->openEditor();
  else if (const auto list = lists_.find(control); list != lists_.end())
    list->second->showPopup();
}

std::string QtToolkit::editText(int control) const {
  const auto found = readouts_.find(control);
  if (found == readouts_.end() || !found->second->editing()) return {};
  return found->second->editor()->text().toStdString();
}

void QtToolkit::endEdit(int control, bool accepted) {
  const auto found = readouts_.find(control);
  if (found == readouts_.end()) return;
  if (accepted)
    found->second->closeEditor();
  else
    found->second->refuseEdit();
}

void QtToolkit::createTextLine(int control, Rect rect) {
  auto* line = new TextLine(window_.get());
  addControl(control, line, rect);
  textLines_[control] = line;
}

void QtToolkit::setControlText(int control, std::string_view text) {
  if (const auto line = textLines_.find(control); line != textLines_.end()) {
    line->second->setMessage(toQString(text));
    return;
  }
  const auto found = texts_.find(control);
  if (found != texts_.end()) found->second->setText(toQString(text));
}

void QtToolkit::createToggle(int control, Rect rect) {
  auto* toggle = new LockToggle(window_.get());
  QObject::connect(toggle, &QToolButton::clicked, window_.get(),
                   [this, control] { queue(ToolkitEvent::Source::kControl, control); });
  addControl(control, toggle, rect);
  toggles_[control] = toggle;
}

void QtToolkit::setToggled(int control, bool on) {
  if (const auto box = checkBoxes_.find(control); box != checkBoxes_.end()) {
    const QSignalBlocker blocker(box->second);
    box->second->setChecked(on);
    return;
  }
  const auto found = toggles_.find(control);
  if (found == toggles_.end()) return;
  const QSignalBlocker blocker(found->second);
  found->second->setChecked(on);
}

bool QtToolkit::toggled(int control) const {
  if (const auto box = checkBoxes_.find(control); box != checkBoxes_.end())
    return box->second->isChecked();
  const auto found = toggles_.find(control);
  return found != toggles_.end() && found->second->isChecked();
}

void QtToolkit::createWaveformView(int control, Rect rect) {
  auto* view = new WaveformView(window_.get());
  view->setFocusPolicy(Qt::NoFocus);
  view->dragStarted = [this, control, view] {
    std::unique_ptr<QMimeData> data = dragData(control);
    if (!data) return;
    auto* drag = new QDrag(view);
    drag->setMimeData(data.release());
    drag->exec(Qt::CopyAction);
  };
  addControl(control, view, rect);
  waveforms_[control] = view;
}

void QtToolkit::showWaveform(int control, std::span<const int16_t> samples) {
  if (const auto found = waveforms_.find(control); found != waveforms_.end())
    found->second->setSound(samples);
}

void QtToolkit::setPlayhead(int control, std::optional<std::size_t> sample) {
  if (const auto found = waveforms_.find(control); found != waveforms_.end())
    found->second->setPlayhead(sample);
}

void QtToolkit::setDragFile(int control, std::string_view name, std::span<const uint8_t> bytes) {
  dragFiles_[control] = {std::string(name), std::vector<uint8_t>(bytes.begin(), bytes.end())};
}

std::unique_ptr<QMimeData> QtToolkit::dragData(int control) {
  const auto found = dragFiles_.find(control);
  if (found == dragFiles_.end() || found->second.bytes.empty()) return nullptr;
  if (!dragFolder_) dragFolder_ = std::make_unique<QTemporaryDir>();
  if (!dragFolder_->isValid()) return nullptr;
  const QString path = QDir(dragFolder_->path()).filePath(toQString(found->second.name));
  // Replaced, not rewritten: a drop target may still be copying the file of the last drag.
  const auto& bytes = found->second.bytes;
  if (!replaceFile(QFile::encodeName(path).toStdString(), bytes.data(), bytes.size()))
    return nullptr;
  auto data = std::make_unique<QMimeData>();
  data->setUrls({QUrl::fromLocalFile(path)});
  return data;
}

Drop QtToolkit::takeDrop() {
  return std::exchange(dropped_, Drop{});
}

void QtToolkit::setDropFilter(std::function<bool(const Drop&)> loadable) {
  dropFilter_ = std::move(loadable);
}

void QtToolkit::requestClose() {
  queue(ToolkitEvent::Source::kClose, kCloseNow);
  if (auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget())) dialog->reject();
}

void QtToolkit::setToolTip(int control, std::string_view text) {
  if (QWidget* target = widget(control)) target->setToolTip(toQString(text));
}

void QtToolkit::setAccessibleName(int control, std::string_view name) {
  if (QWidget* target = widget(control)) target->setAccessibleName(toQString(name));
}

void QtToolkit::setAccessibleDescription(int control, std::string_view text) {
  if (QWidget* target = widget(control)) target->setAccessibleDescription(toQString(text));
}

void QtToolkit::labelControl(int label, int control) {
  auto* text = qobject_cast<QLabel*>(widget(label));
  // The caption is rich text, without the "&" from which a buddy would take a shortcut.
  if (text && widget(control)) text->setBuddy(widget(control));
}

void QtToolkit::setAccessibleValueScale(int control, int positionsPerUnit) {
  if (const auto found = sliders_.find(control); found != sliders_.end())
    if (auto* slider = dynamic_cast<FocusScrollBar*>(found->second))
      slider->setPositionsPerUnit(positionsPerUnit);
}

void QtToolkit::setControlEnabled(int control, bool enabled) {
  if (QWidget* target = widget(control)) target->setEnabled(enabled);
}

void QtToolkit::setSliderPosition(int control, int position) {
  const auto found = sliders_.find(control);
  if (found == sliders_.end()) return;
  found->second->setValue(position);  // clamps to the range
}

int QtToolkit::sliderPosition(int control) const {
  const auto found = sliders_.find(control);
  return found == sliders_.end() ? 0 : found->second->value();
}

void QtToolkit::setListSelection(int control, int index) {
  if (const auto bar = tabBars_.find(control); bar != tabBars_.end()) {
    const QSignalBlocker blocker(bar->second);
    if (index >= 0 && index < bar->second->count()) bar->second->setCurrentIndex(index);
    return;
  }
  QTreeWidget* tree = nullptr;
  if (const auto rows = rowLists_.find(control); rows != rowLists_.end()) tree = rows->second;
  if (const auto table = tables_.find(control); table != tables_.end()) tree = table->second;
  if (tree) {
    QTreeWidget* list = tree;
    const QSignalBlocker blocker(list);
    QTreeWidgetItem* item = index >= 0 ? list->topLevelItem(index) : nullptr;
    list->setCurrentItem(item);
    if (item) list->scrollToItem(item);
    return;
  }
  const auto found = lists_.find(control);
  if (found == lists_.end()) return;
  QComboBox* list = found->second;
  const QSignalBlocker blocker(list);
  list->setCurrentIndex(index >= 0 && index < list->count() ? index : -1);
}

int QtToolkit::listSelection(int control) const {
  if (const auto bar = tabBars_.find(control); bar != tabBars_.end())
    return bar->second->currentIndex();
  const QTreeWidget* tree = nullptr;
  if (const auto rows = rowLists_.find(control); rows != rowLists_.end()) tree = rows->second;
  if (const auto table = tables_.find(control); table != tables_.end()) tree = table->second;
  if (tree) {
    QTreeWidgetItem* item = tree->currentItem();
    return item ? tree->indexOfTopLevelItem(item) : -1;
  }
  const auto found = lists_.find(control);
  return found == lists_.end() ? -1 : found->second->currentIndex();
}

std::optional<ToolkitEvent> QtToolkit::pollEvent() {
  // Only when the queue is empty, so one drain does not chase events the user is still raising.
  if (events_.empty()) QCoreApplication::processEvents(QEventLoop::AllEvents);
  if (events_.empty()) return std::nullopt;
  const ToolkitEvent event = events_.front();
  events_.pop_front();
  return event;
}

void QtToolkit::waitForEvent(std::optional<int> timeoutMs) {
  woken_ = false;
  if (timeoutMs) wakeTimer_->start(std::max(0, *timeoutMs));
  // Each round sleeps until Qt has something to do (input, a timer, a socket such as the signal
  // pipe's, a posted event) and does it; most of that queues nothing, such as a repaint.
  while (events_.empty() && !woken_) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
  wakeTimer_->stop();
}

void QtToolkit::createTabBar(int control, Rect rect, std::span<const std::string_view> captions) {
  auto* bar = new QTabBar(window_.get());
  // Ctrl+Tab switches the tabs; the bar is no tab stop, so the window's Tab order stays.
  bar->setFocusPolicy(Qt::NoFocus);
  bar->setDrawBase(false);
  bar->setExpanding(false);
  for (const std::string_view caption : captions) bar->addTab(toQString(caption));
  // The program sets the tab with signals blocked, so this fires for the user only.
  QObject::connect(bar, &QTabBar::currentChanged, window_.get(),
                   [this, control](int) { queue(ToolkitEvent::Source::kControl, control); });
  addControl(control, bar, rect);
  tabBars_[control] = bar;
}

void QtToolkit::setTabCaption(int control, int index, std::string_view caption) {
  if (const auto found = tabBars_.find(control); found != tabBars_.end())
    found->second->setTabText(index, toQString(caption));
}

void QtToolkit::setControlVisible(int control, bool visible) {
  if (QWidget* target = widget(control)) target->setVisible(visible);
}

void QtToolkit::createTable(int control, Rect rect, std::span<const std::string_view> headings) {
  auto* table = new Table(
      window_.get(),
      [this, control](int row) {
        ToolkitEvent event{ToolkitEvent::Source::kActivate, control};
        event.row = row;
        events_.push_back(event);
      },
      [this, control] { queue(ToolkitEvent::Source::kControl, control); });
  table->setFocusPolicy(Qt::StrongFocus);
  QStringList labels;
  for (const std::string_view heading : headings) labels << toQString(heading);
  table->setColumnCount(int(labels.size()));
  table->setHeaderLabels(labels);
  // The name takes the width the other columns leave.
  table->header()->setStretchLastSection(false);
  table->header()->setSectionResizeMode(0, QHeaderView::Stretch);
  for (int column = 1; column < int(labels.size()); ++column)
    table->header()->setSectionResizeMode(column, QHeaderView::Fixed);
  table->fitHeadings();
  // A click on another column of the current row changes the current cell, not the row: Qt
  // reports it with the same item, and the press on the chosen row has said so already.
  QObject::connect(table, &QTreeWidget::currentItemChanged, window_.get(),
                   [this, control](QTreeWidgetItem* item, QTreeWidgetItem* previous) {
                     if (item && item != previous) queue(ToolkitEvent::Source::kControl, control);
                   });
  addControl(control, table, rect);
  tables_[control] = table;
}

void QtToolkit::setTableRows(int control, std::span<const TableRow> rows) {
  const auto found = tables_.find(control);
  if (found == tables_.end()) return;
  Table* table = found->second;
  const QSignalBlocker blocker(table);
  table->setCurrentItem(nullptr);
  std::vector<TableRow>& shown = table->shown;
  // Only the rows that differ are touched, and a row added or removed is one row inserted or
  // taken out: the rows before the change and after it stay as they are.
  std::size_t before = 0;
  while (before < shown.size() && before < rows.size() && shown[before] == rows[before]) ++before;
  std::size_t after = 0;
  while (after < shown.size() - before && after < rows.size() - before &&
         shown[shown.size() - 1 - after] == rows[rows.size() - 1 - after])
    ++after;
  const std::size_t oldEnd = shown.size() - after;
  const std::size_t newEnd = rows.size() - after;
  if (before == 0 && after == 0) {
    // Everything new, as for another set: the items go in one call, the columns start again.
    qDeleteAll(table->invisibleRootItem()->takeChildren());
    table->fitHeadings();
    QList<QTreeWidgetItem*> items;
    items.reserve(qsizetype(rows.size()));
    for (const TableRow& row : rows) {
      items.push_back(table->newItem(row));
      table->fitColumns(row);
    }
    table->addTopLevelItems(items);
    shown.assign(rows.begin(), rows.end());
    return;
  }
  const std::size_t kept = std::min(oldEnd, newEnd);
  for (std::size_t i = before; i < kept; ++i) {
    if (shown[i] == rows[i]) continue;
    table->writeItem(table->topLevelItem(int(i)), rows[i]);
    table->fitColumns(rows[i]);
    shown[i] = rows[i];
  }
  for (std::size_t i = oldEnd; i > kept; --i) delete table->takeTopLevelItem(int(i) - 1);
  shown.erase(shown.begin() + std::ptrdiff_t(kept), shown.begin() + std::ptrdiff_t(oldEnd));
  if (newEnd > kept) {
    QList<QTreeWidgetItem*> items;
    items.reserve(qsizetype(newEnd - kept));
    for (std::size_t i = kept; i < newEnd; ++i) {
      items.push_back(table->newItem(rows[i]));
      table->fitColumns(rows[i]);
    }
    table->insertTopLevelItems(int(kept), items);
    shown.insert(shown.begin() + std::ptrdiff_t(kept), rows.begin() + std::ptrdiff_t(kept),
                 rows.begin() + std::ptrdiff_t(newEnd));
  }
}

void QtToolkit::setTableRow(int control, int index, const TableRow& row) {
  const auto found = tables_.find(control);
  if (found == tables_.end()) return;
  Table* table = found->second;
  if (index < 0 || std::size_t(index) >= table->shown.size()) return;
  TableRow& shown = table->shown[std::size_t(index)];
  if (shown == row) return;
  const QSignalBlocker blocker(table);
  table->writeItem(table->topLevelItem(index), row);
  table->fitColumns(row);
  shown = row;
}

void QtToolkit::createCheckBox(int control, Rect rect, std::string_view caption) {
  auto* box = new QCheckBox(toQString(caption), window_.get());
  box->setShortcut(QKeySequence());
  box->setFocusPolicy(Qt::StrongFocus);
  QObject::connect(box, &QCheckBox::clicked, window_.get(),
                   [this, control] { queue(ToolkitEvent::Source::kControl, control); });
  addControl(control, box, rect);
  checkBoxes_[control] = box;
}

void QtToolkit::setContextMenu(int control, std::span<const MenuItem> items) {
  const auto found = rowLists_.find(control);
  if (found == rowLists_.end()) return;
  RowList* list = found->second;
  menus_[control].assign(items.begin(), items.end());
  list->setContextMenuPolicy(Qt::CustomContextMenu);
  QObject::disconnect(list, &QWidget::customContextMenuRequested, nullptr, nullptr);
  QObject::connect(list, &QWidget::customContextMenuRequested, window_.get(),
                   [this, control, list](const QPoint& at) {
                     QTreeWidgetItem* item = list->itemAt(at);
                     if (!item || !(item->flags() & Qt::ItemIsSelectable)) return;
                     const int row = list->indexOfTopLevelItem(item);
                     QMenu menu(list);
                     for (const MenuItem& entry : menus_[control]) {
                       QAction* action = menu.addAction(toQString(entry.caption));
                       action->setData(entry.command);
                     }
                     const QAction* chosen = menu.exec(list->viewport()->mapToGlobal(at));
                     if (!chosen) return;
                     ToolkitEvent event{ToolkitEvent::Source::kMenu, chosen->data().toInt()};
                     event.row = row;
                     events_.push_back(event);
                   });
}

void QtToolkit::watchFile(const std::string& path) {
  if (!watcher_) {
    watcher_ = std::make_unique<QFileSystemWatcher>();
    QObject::connect(watcher_.get(), &QFileSystemWatcher::fileChanged, window_.get(),
                     [this](const QString&) {
                       // A file replaced by a rename is no longer watched: watch its successor.
                       const QString path = QFile::decodeName(watched_.c_str());
                       if (!watcher_->files().contains(path) && QFile::exists(path))
                         watcher_->addPath(path);
                       queue(ToolkitEvent::Source::kFileChanged, 0);
                     });
    // A rename over the file shows in its folder too, also when the file was gone for a moment.
    QObject::connect(watcher_.get(), &QFileSystemWatcher::directoryChanged, window_.get(),
                     [this](const QString&) {
                       const QString path = QFile::decodeName(watched_.c_str());
                       if (!watcher_->files().contains(path) && QFile::exists(path)) {
                         watcher_->addPath(path);
                         queue(ToolkitEvent::Source::kFileChanged, 0);
                       }
                     });
  }
  if (!watcher_->files().isEmpty()) watcher_->removePaths(watcher_->files());
  if (!watcher_->directories().isEmpty()) watcher_->removePaths(watcher_->directories());
  watched_ = path;
  if (path.empty()) return;
  const QString file = QFile::decodeName(path.c_str());
  watcher_->addPath(file);
  watcher_->addPath(QFileInfo(file).absolutePath());
}

}  // namespace chirpel
