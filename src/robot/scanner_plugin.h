// A loaded scanner plug-in of the robot (the interface: scanner_abi.h).
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <optional>
#include <utility>
#include <vector>

#include "robot/scanner_abi.h"

namespace orvix::robot {

class ScannerPlugin {
 public:
  ScannerPlugin(void* handle, int slot);
  ~ScannerPlugin();
  ScannerPlugin(const ScannerPlugin&) = delete;
  ScannerPlugin& operator=(const ScannerPlugin&) = delete;
  int slot() const { return slot_; }
  bool hasObjects() const { return objects_ != nullptr; }
  bool hasSnippets() const { return snippets_ != nullptr; }
  bool hasAcceptSnippet() const { return accept_ != nullptr; }
  // (text, kind) pairs.
  std::vector<std::pair<QString, int>> objectsOfHTML(const QByteArray& html, const QString& url,
                                                     const QString& baseURL) const;
  QStringList snippetsOfHTML(const QByteArray& html, const QString& url) const;
  // The text to keep, or nullopt when refused.
  std::optional<QString> acceptSnippet(const QString& text) const;

 private:
  void* handle_;
  int slot_;
  OrvixScannerObjectsOfHTML objects_ = nullptr;
  OrvixScannerSnippetsOfHTML snippets_ = nullptr;
  OrvixScannerAcceptSnippet accept_ = nullptr;
};

}  // namespace orvix::robot
