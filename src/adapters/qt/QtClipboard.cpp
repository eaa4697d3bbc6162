#include "adapters/qt/QtClipboard.h"

#include <QClipboard>
#include <QGuiApplication>

namespace chirpel {

// Text travels as UTF-8, the locale's encoding here; a sound code is ASCII either way.
std::string QtClipboard::readClipboardText() {
  const QClipboard* clipboard = QGuiApplication::clipboard();
  return clipboard == nullptr ? std::string() : clipboard->text().toStdString();
}

void QtClipboard::writeClipboardText(std::string_view text) {
  if (QClipboard* clipboard = QGuiApplication::clipboard())
    clipboard->setText(QString::fromUtf8(text.data(), qsizetype(text.size())));
}

}  // namespace chirpel
