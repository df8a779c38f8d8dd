/*
 * Reads the parts of a parsed URL and builds directory names, storage paths and crawl decisions
 * from them, keeping no state between calls. Both storage path builders turn slashes in parameters
 * and query into dashes, split the text into components, clean these with the shared helpers and
 * join them below the directory. The directory rules serve link scope too, where modes 2 and 3
 * compare standardized base directories. The query functions pass the URL's query to the string
 * scanners, starting at position 0.
 */
#include "web/urls/url_paths.h"

#include "text/crc32.h"
#include "text/normalization.h"
#include "text/paths.h"
#include "web/urls/url_string_parts.h"
#include "web/urls/url_utilities.h"

namespace orvix::web {

namespace {

constexpr qsizetype kComponentLimit = 251;  // a component plus its extension stays below this
// A shortened component has 242 - E characters, 8 checksum digits and E characters of extension,
// so it ends at 250, just below the limit.
constexpr qsizetype kShortened = 242;

// Used on parameters and query before they join the path, where a slash would start a new
// component: "x=a/b" becomes "x=a-b".
QString withDashes(QString s) {
  s.replace(u'/', u'-');
  return s;
}

// A component of a file-system path taken from a URL: no "/" and no NUL
// inside, never "." or "..".
QString sanitizedComponent(QString c) {
  c.replace(u'/', u'-');
  c.replace(QChar(u'\0'), u'-');
  // Compared as a whole after the replacements, so a name that merely contains dots, such as
  // "a..b", stays as it is.
  if (c == QLatin1String(".") || c == QLatin1String("..")) return QStringLiteral("-");
  return c;
}

// first 242 - E characters and the 8-digit crc32 of the whole component
// when the component and E reach 251 characters.
QString limitedComponent(const QString& c, qsizetype extra) {
  if (c.size() + extra < kComponentLimit) return c;
  // The checksum tells apart long names that share their first characters. Zero padding keeps it
  // at 8 digits, which the length sum relies on.
  return c.left(kShortened - extra) + QStringLiteral("%1").arg(text::crc32(c), 8, 16, QChar(u'0'));
}

// Both paths are standardized first, so ".." segments cannot hide where the path ends up. The
// directory itself counts as inside.
bool liesInside(const QString& path, const QString& directory) {
  const QString dir = text::standardizedPath(directory);
  const QString p = text::standardizedPath(path);
  if (dir.isEmpty()) return !p.startsWith(u'/') && !p.startsWith(QLatin1String(".."));
  // The root needs its own case, since the test below would look for a path starting with "//".
  if (dir == QLatin1String("/")) return p.startsWith(u'/');
  // The added slash keeps a sibling out: "/sx/a" does not lie inside "/s".
  return p == dir || p.startsWith(dir + u'/');
}

// An empty path gives the component alone, which keeps a relative path relative.
QString appendComponent(const QString& path, const QString& component) {
  if (path.isEmpty()) return component;
  if (path.endsWith(u'/')) return path + component;
  return path + u'/' + component;
}

}  // namespace

QString fullPath(const URL& url) {
  if (url.isFileURL()) {
    const QString p = url.path();
    return p.isNull() ? QStringLiteral("") : p;
  }
  const QString p = url.rawPath();
  return p.isNull() ? QStringLiteral("") : p;
}

QString normalizedPath(const URL& url) { return text::normalizedString(url.path()); }

QString pathWithParamsAndQuery(const URL& url) {
  // A file URL gives its path alone, without parameters or query.
  if (url.isFileURL()) return url.path();
  QString out = fullPath(url);
  const QString params = url.parameterString();
  if (!params.isEmpty()) out += u';' + params;
  const QString q = url.query();
  if (!q.isEmpty()) out += u'?' + q;
  return out;
}

QString pathWithParamsAndQueryAndFragment(const URL& url) {
  QString out = pathWithParamsAndQuery(url);
  const QString f = url.fragment();
  if (!f.isEmpty()) out += u'#' + f;
  return out;
}

bool isBaseDirectory(const URL& url) {
  if (url.isFileURL()) return false;
  const QString p = url.rawPath();
  if (p.isEmpty()) return true;
  // A final slash outweighs an extension: "/a.b/" passes on to the next test, "/a.b" is a page.
  if (!p.endsWith(u'/') && !text::pathExtension(p).isEmpty()) return false;
  return url.query().isEmpty() && url.parameterString().isEmpty();
}

QString baseDirectory(const URL& url, bool standardize) {
  QString p = fullPath(url);
  if (p.isEmpty()) return QStringLiteral("/");
  if (url.isFileURL()) {
    p = text::stringByDeletingFileComponent(p);
  } else if (p.endsWith(u'/')) {
    if (p == QLatin1String("/")) return p;
    // The slash is tested before the query, so "/a/?x=1" gives "/a" and not its parent.
    p.chop(1);
  } else if (!text::pathExtension(p).isEmpty() || !url.query().isEmpty() || !url.parameterString().isEmpty()) {
    p = text::stringByDeletingFileComponent(p);
  }
  if (p.isEmpty()) return QStringLiteral("/");
  if (standardize) {
    // Runs after the file name is gone: "/a/b/../c/d.php" is first cut to "/a/b/../c" and then
    // becomes "/a/c".
    p = text::standardizedPath(p);
    if (p.isEmpty()) return QStringLiteral("/");
  }
  return p;
}

QString baseDirectory(const URL& url) { return baseDirectory(url, false); }
QString standardizedBaseDirectory(const URL& url) { return baseDirectory(url, true); }

QStringList hostComponents(const URL& url) { return hostComponents(url.host()); }
QString invertedHost(const URL& url) { return invertedHost(url.host()); }

QStringList invertedHostComponents(const URL& url, int64_t limit) {
  const QString host = url.host();
  if (host.isEmpty()) return {};
  return invertedHostComponents(host, limit);
}

QString invertedPathRelativeToDirectory(const URL& url, const QString& directory, const InvertedPathOptions& options) {
  const bool removeSessionIDs = options.removeSessionIDs, caseInsensitive = options.caseInsensitive;
  const QString& pathExtension = options.pathExtension;
  const int64_t maxHostComponents = options.maxHostComponents;
  const uint64_t maxPathComponents = options.maxPathComponents;
  if (url.isNull()) return QString();
  // Room for the extension and its dot: "html" takes 5 characters.
  const qsizetype extra = pathExtension.isEmpty() ? 0 : pathExtension.size() + 1;
  QStringList components;
  if (url.isFileURL()) {
    const QString p = url.path();
    components = text::standardizedPathComponents(caseInsensitive ? p.toLower() : p);
  } else {
    const QString params = withDashes(url.parameterString());
    const QString q = withDashes(url.query());
    QString suffix;
    if (!params.isEmpty() && !q.isEmpty()) {
      suffix = u';' + params + u'?' + q;
    } else if (!params.isEmpty()) {
      suffix = u';' + params;
    } else if (!q.isEmpty() && !(removeSessionIDs && q == QLatin1String("page=main.php"))) {
      // With removeSessionIDs, a query of exactly "page=main.php" is dropped if there are no
      // parameters, so such a link shares the path of the plain page.
      suffix = u'?' + q;
    }
    if (removeSessionIDs && !suffix.isEmpty()) suffix = stringURLByRemovingSessionIDs(suffix);
    QString pathString = fullPath(url);
    // Taken after session IDs are removed, as the suffix may have become empty. A page "/a/" whose
    // query vanished then still gets "index.html", although isBaseDirectory sees the URL's own
    // query and says no.
    const bool appended = !suffix.isEmpty();
    if (appended) pathString += suffix;
    components = invertedHostComponents(url, maxHostComponents);
    if (!pathString.isEmpty()) {
      components += text::standardizedPathComponents(caseInsensitive ? pathString.toLower() : pathString);
      if (isBaseDirectory(url) || (!appended && pathString.endsWith(u'/'))) {
        components.append(QStringLiteral("index.html"));
      }
    } else {
      components.append(QStringLiteral("index.html"));
    }
  }
  // Must run before the cleaning below, which would turn ".." and "/" into components named "-".
  // It also keeps them out of the component count.
  components.removeIf([](const QString& c) {
    return c == QLatin1String("/") || c == QLatin1String(".") || c == QLatin1String("..") || c.isEmpty();
  });
  for (QString& c : components) c = sanitizedComponent(c);
  if (maxPathComponents != 0 && uint64_t(components.size()) > maxPathComponents) {
    // Host labels count too. With a limit of 3, org, h, a, b, c, d.txt become org, h and
    // "a-b-c-d.txt".
    const qsizetype from = qsizetype(maxPathComponents - 1);
    const QString joined = components.mid(from).join(u'-');
    components.erase(components.begin() + from, components.end());
    components.append(joined);
  }
  // Shortening follows the joining, which can make a long last component. Only that one carries
  // the extension, so only it reserves room.
  for (qsizetype i = 0; i < components.size(); ++i) {
    components[i] = limitedComponent(components[i], i + 1 == components.size() ? extra : 0);
  }
  QString out = directory.isNull() ? QString(QLatin1String("")) : directory;
  for (const QString& c : components) out = appendComponent(out, c);
  if (extra > 0) out += u'.' + pathExtension;
  return out;
}

QString invertedPathRelativeToDirectory(const URL& url, const QString& directory, const QString& pathExtension) {
  return invertedPathRelativeToDirectory(
      url, directory, {.removeSessionIDs = true, .pathExtension = pathExtension, .caseInsensitive = true});
}

QString pathRelativeToDirectory(const URL& url, const QString& directory, bool simplified,
                                bool defaultPathComponent) {
  // A null directory is refused here, whereas invertedPathRelativeToDirectory takes it as a
  // request for a relative path.
  if (url.isNull() || directory.isNull()) return QString();
  QString result;
  if (url.isFileURL()) {
    // The URL's path is made absolute and clean first, so that ".." can
    // climb no higher than the directory.
    result = text::standardizedPath(appendComponent(directory, text::standardizedPath(u'/' + url.path()).mid(1)));
  } else {
    QString local = fullPath(url);
    const QString params = url.parameterString();
    if (!params.isEmpty()) local += u';' + withDashes(params);
    const QString q = url.query();
    if (!q.isEmpty()) local += u'?' + withDashes(q);
    const QString host = url.host();
    // The host stays one component, and a host of ".." becomes "-" instead of climbing out of the
    // directory.
    const QString base = host.isEmpty() ? directory : appendComponent(directory, sanitizedComponent(host));
    if (simplified) {
      // The whole local part becomes one file name: "/p?x=a/b" ends as "p-x=a-b".
      QString name = text::stringByCreatingFileSystemRepresentation(text::stringByCreatingFilename(local));
      if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String("..")) {
        name = QStringLiteral("index.html");
      }
      result = appendComponent(base, sanitizedComponent(name));
    } else {
      // Segments of the local part, cleaned against its own root.
      QStringList segments = text::standardizedPathComponents(u'/' + local);
      segments.removeIf([](const QString& c) { return c == QLatin1String("/"); });
      QString path = base;
      for (const QString& s : segments) path = appendComponent(path, limitedComponent(sanitizedComponent(s), 0));
      // "/a/" gives "a/index.html", or just "a" when defaultPathComponent is false. An empty local
      // part gets "index.html" either way.
      if (!local.isEmpty() && !(defaultPathComponent && isBaseDirectory(url))) {
        result = text::standardizedPath(path);
      } else {
        result = text::standardizedPath(appendComponent(path, QStringLiteral("index.html")));
      }
    }
  }
  // The last check for both branches, made on the finished path; callers must expect null.
  if (!liesInside(result, directory)) return QString();
  return result;
}

QString queryParamNamed(const URL& url, const QString& name) { return queryParamNamed(url.query(), name, 0); }

QString stringByReplacingQueryParamNamed(const URL& url, const QString& name, const QString& value) {
  // A null value is passed as an empty one, so "a=1&b=2" becomes "a=&b=2". The result is the
  // query, not a whole URL.
  return queryParamNamed(url.query(), name, 0, value.isNull() ? QStringLiteral("") : value);
}

bool containsQueryParamNamed(const URL& url, const QString& name) {
  return containsQueryParamNamed(url.query(), name, 0);
}

std::optional<QueryParameters> queryParams(const URL& url) { return queryParams(url.query(), 0); }
uint64_t numberOfQueryParams(const URL& url) { return numberOfQueryParams(url.query(), 0); }

bool isHostEqualTo(const URL& url, const URL& other) {
  if (other.isNull()) return false;
  // Two file URLs match whatever their paths; a file URL and another kind never do.
  if (url.isFileURL() || other.isFileURL()) return url.isFileURL() && other.isFileURL();
  const QString a = url.host();
  const QString b = other.host();
  return !a.isNull() && !b.isNull() && a.compare(b, Qt::CaseInsensitive) == 0;
}

bool shouldFollowLink(uint64_t mode, uint64_t level) {
  if (mode == 0) return false;
  // Modes 1 to 3 depend on the URLs, which this overload does not have, so it lets them through.
  if (mode <= 4) return true;
  // mode is at least 5 here, so the subtraction cannot wrap below zero.
  return level <= mode - 4;
}

// level matters only from mode 5 up; modes 1 to 3 look at the two URLs instead. Hosts are compared
// without regard to case, directories with it.
bool shouldFollowLink(const URL& url, uint64_t mode, uint64_t level, const URL& base) {
  switch (mode) {
    case 0: return false;
    case 1: return isHostEqualTo(url, base);
    case 2: return isHostEqualTo(url, base) && standardizedBaseDirectory(url) == standardizedBaseDirectory(base);
    case 3:
      return isHostEqualTo(url, base) && standardizedBaseDirectory(url).startsWith(standardizedBaseDirectory(base));
    case 4: return true;
    default: return level <= mode - 4;
  }
}

}  // namespace orvix::web
