// The two small XML files an EPUB book may carry beside its package
// document: the NCX table of contents, turned into a tree of entries, and
// the rights file, which names the vendor of the book's copy protection.
//
// Element names are compared exactly as written, prefix included
// ("fairplay:sinf"): the files are read without namespace processing.
#pragma once

#include <QByteArray>
#include <QString>
#include <QVariantList>

namespace orvix::formats {

// Reads an NCX table of contents. Each navPoint with a label and a target
// becomes an entry, nested as the navPoints are, in document order:
//   "content"  the target file, relative to the package document's folder
//   "label"    the title, white space trimmed
//   "anchor"   the fragment after "#" in the target, when there is one
//   "children" the nested entries, when there are any
// A navPoint without label or target is no entry; the navPoints inside it
// become children of the nearest enclosing entry.
class NCXParser {
 public:
  // `file` is the NCX file's path relative to the package document's
  // folder (null when unknown); targets are taken relative to its folder.
  NCXParser(const QByteArray& data, const QString& file);
  const QVariantList& children() const { return children_; }

 private:
  QVariantList children_;
};

// Reads a rights file: "Apple" for a "fairplay:sinf" element, "Kobo" for
// "kdrm", and for the text of an "operatorURL" element "Barnes & Noble" when
// it mentions barnesandnoble, else "Adobe". The last one found wins; null
// when the file names none.
class DRMParser {
 public:
  explicit DRMParser(const QByteArray& data);
  const QString& DRM() const { return drm_; }
  void setDRM(const QString& drm) { drm_ = drm; }

 private:
  QString drm_;
};

}  // namespace orvix::formats
