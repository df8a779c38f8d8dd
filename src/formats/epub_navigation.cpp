#include "formats/epub_navigation.h"

#include <QVariantMap>
#include <QXmlStreamReader>
#include <vector>

namespace orvix::formats {
namespace {

// Entries are nested down to this many levels; deeper ones are kept as
// further children of the deepest level. The tree is built, turned into
// dictionaries and destroyed by recursion, one frame of the thread's stack
// per level, and a crafted table of contents can nest hundreds of thousands
// of navPoints; no real book nests its table near this.
constexpr size_t kMaximumNavigationDepth = 64;

// An entry while the tree is being built; turned into dictionaries at the
// end so that parents can keep growing while their children are open.
struct Entry {
  QString content, label, anchor;
  std::vector<Entry> children;

  QVariantMap toVariant() const {
    QVariantMap map;
    map.insert("content", content);
    map.insert("label", label);
    if (!anchor.isNull()) map.insert("anchor", anchor);
    if (!children.empty()) {
      QVariantList list;
      for (const Entry& child : children) list << child.toVariant();
      map.insert("children", list);
    }
    return map;
  }
};

}  // namespace

NCXParser::NCXParser(const QByteArray& data, const QString& file) {
  QString folder;
  if (!file.isNull()) {
    const qsizetype slash = file.lastIndexOf(u'/');
    folder = slash < 0 ? QString("") : file.left(slash);
  }

  Entry root;
  // Open containers: the root first, then entries. Entries are addressed by
  // their index path from the root, since parents' child vectors grow.
  std::vector<std::vector<size_t>> containers{{}};
  // For each open navPoint element: whether it pushed a container.
  std::vector<bool> pushedByElement;
  int navLabelDepth = 0;
  QString label, content, anchor;

  auto containerAt = [&root](const std::vector<size_t>& path) -> Entry& {
    Entry* e = &root;
    for (size_t i : path) e = &e->children[i];
    return *e;
  };
  // Makes the pending entry, when it has both a label and a target, and
  // opens it as the current container. Answers whether it did.
  auto addNavPoint = [&]() {
    bool pushed = false;
    if (!content.isNull() && !label.isNull()) {
      Entry entry;
      entry.content = folder.isEmpty() ? content : folder + u'/' + content;
      entry.label = label.trimmed();
      entry.anchor = anchor;
      std::vector<size_t> path = containers.back();
      Entry& parent = containerAt(path);
      parent.children.push_back(std::move(entry));
      if (path.size() < kMaximumNavigationDepth) {
        path.push_back(parent.children.size() - 1);
        containers.push_back(std::move(path));
        pushed = true;
      }
    }
    content = QString();
    label = QString();
    anchor = QString();
    return pushed;
  };

  QXmlStreamReader xml(data);
  xml.setNamespaceProcessing(false);
  while (!xml.atEnd()) {
    switch (xml.readNext()) {
      case QXmlStreamReader::StartElement: {
        const QStringView name = xml.qualifiedName();
        if (name == u"navPoint") {
          // The pending entry belongs to the enclosing navPoint element.
          if (addNavPoint()) {
            if (!pushedByElement.empty()) pushedByElement.back() = true;
            else containers.pop_back();  // made outside any navPoint: no owner to close it
          }
          pushedByElement.push_back(false);
        } else if (name == u"navLabel") {
          ++navLabelDepth;
        } else if (name == u"content") {
          const QString src = QString::fromUtf8(QByteArray::fromPercentEncoding(
              xml.attributes().value(QLatin1String("src")).toString().toUtf8()));
          const qsizetype hash = src.indexOf(u'#');
          if (hash >= 0) {
            content = src.left(hash);
            anchor = src.mid(hash + 1);
          } else {
            content = src;
            anchor = QString();
          }
        }
        break;
      }
      case QXmlStreamReader::EndElement: {
        const QStringView name = xml.qualifiedName();
        if (name == u"navLabel") {
          if (navLabelDepth > 0) --navLabelDepth;
        } else if (name == u"navPoint") {
          // A leaf's pending entry is made now; each navPoint element
          // closes the container it opened, and only that one.
          bool owned = addNavPoint();
          if (!pushedByElement.empty()) {
            owned = owned || pushedByElement.back();
            pushedByElement.pop_back();
          }
          if (owned && containers.size() > 1) containers.pop_back();
        }
        break;
      }
      case QXmlStreamReader::Characters:
        if (navLabelDepth > 0) label = label.isNull() ? xml.text().toString() : label + xml.text().toString();
        break;
      default:
        break;
    }
  }
  for (const Entry& entry : root.children) children_ << entry.toVariant();
}

DRMParser::DRMParser(const QByteArray& data) {
  QXmlStreamReader xml(data);
  xml.setNamespaceProcessing(false);
  bool isOperatorURL = false;
  QString operatorText;
  while (!xml.atEnd()) {
    switch (xml.readNext()) {
      case QXmlStreamReader::StartElement: {
        const QStringView name = xml.qualifiedName();
        isOperatorURL = name == u"operatorURL";
        operatorText.clear();
        if (name == u"fairplay:sinf") drm_ = QStringLiteral("Apple");
        else if (name == u"kdrm") drm_ = QStringLiteral("Kobo");
        break;
      }
      case QXmlStreamReader::Characters:
        if (isOperatorURL) {
          // Text may arrive in pieces (around entity references): judge the
          // text gathered so far.
          operatorText += xml.text();
          drm_ = operatorText.contains(QLatin1String("barnesandnoble"), Qt::CaseInsensitive)
                     ? QStringLiteral("Barnes & Noble")
                     : QStringLiteral("Adobe");
        }
        break;
      default:
        break;
    }
  }
}

}  // namespace orvix::formats
