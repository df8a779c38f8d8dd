#include "services/property_list.h"

#include <QDateTime>
#include <QStringList>
#include <QUrl>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <memory>
#include <plist/plist.h>

namespace orvix::services {

namespace {

// Seconds between 1970-01-01 and 2001-01-01 UTC.
constexpr int64_t kReferenceDateOffset = 978307200;

struct PlistDeleter {
  void operator()(plist_t p) const { plist_free(p); }
};
using PlistPtr = std::unique_ptr<void, PlistDeleter>;

std::optional<QVariant> toVariant(plist_t node, int depth) {
  if (!node || depth > 512) return std::nullopt;
  switch (plist_get_node_type(node)) {
    case PLIST_BOOLEAN: {
      uint8_t b = 0;
      plist_get_bool_val(node, &b);
      return QVariant(b != 0);
    }
    case PLIST_UINT: {
      uint64_t v = 0;
      plist_get_uint_val(node, &v);
      return QVariant(static_cast<qint64>(v));
    }
    case PLIST_REAL: {
      double d = 0;
      plist_get_real_val(node, &d);
      return QVariant(d);
    }
    case PLIST_STRING:
    case PLIST_KEY: {
      char* s = nullptr;
      plist_get_string_val(node, &s);
      QString text = QString::fromUtf8(s ? s : "");
      free(s);
      return QVariant(text);
    }
    case PLIST_DATA: {
      char* bytes = nullptr;
      uint64_t length = 0;
      plist_get_data_val(node, &bytes, &length);
      QByteArray data(bytes ? bytes : "", static_cast<qsizetype>(bytes ? length : 0));
      free(bytes);
      return QVariant(data);
    }
    case PLIST_DATE: {
      int32_t sec = 0, usec = 0;
      plist_get_date_val(node, &sec, &usec);
      const int64_t ms = (static_cast<int64_t>(sec) + kReferenceDateOffset) * 1000 + usec / 1000;
      return QVariant(QDateTime::fromMSecsSinceEpoch(ms, Qt::UTC));
    }
    case PLIST_ARRAY: {
      QVariantList list;
      const uint32_t n = plist_array_get_size(node);
      for (uint32_t i = 0; i < n; ++i) {
        std::optional<QVariant> item = toVariant(plist_array_get_item(node, i), depth + 1);
        if (!item) return std::nullopt;
        list.append(*item);
      }
      return QVariant(list);
    }
    case PLIST_DICT: {
      QVariantMap map;
      plist_dict_iter it = nullptr;
      plist_dict_new_iter(node, &it);
      for (;;) {
        char* key = nullptr;
        plist_t value = nullptr;
        plist_dict_next_item(node, it, &key, &value);
        if (!key) break;
        QString name = QString::fromUtf8(key);
        free(key);
        std::optional<QVariant> item = toVariant(value, depth + 1);
        if (!item) {
          free(it);
          return std::nullopt;
        }
        map.insert(name, *item);
      }
      free(it);
      return QVariant(map);
    }
    case PLIST_UID: {
      uint64_t v = 0;
      plist_get_uid_val(node, &v);
      return QVariant(static_cast<qint64>(v));
    }
    default:
      return std::nullopt;
  }
}

plist_t fromVariant(const QVariant& value, int depth) {
  if (depth > 512) return nullptr;
  switch (value.metaType().id()) {
    case QMetaType::Bool:
      return plist_new_bool(value.toBool() ? 1 : 0);
    case QMetaType::Int:
    case QMetaType::Long:
    case QMetaType::LongLong:
    case QMetaType::Short:
    case QMetaType::Char:
    case QMetaType::SChar:
      return plist_new_uint(static_cast<uint64_t>(value.toLongLong()));
    case QMetaType::UInt:
    case QMetaType::ULong:
    case QMetaType::ULongLong:
    case QMetaType::UShort:
    case QMetaType::UChar:
      return plist_new_uint(value.toULongLong());
    case QMetaType::Float:
    case QMetaType::Double:
      return plist_new_real(value.toDouble());
    case QMetaType::QString:
      return plist_new_string(value.toString().toUtf8().constData());
    case QMetaType::QUrl:
      return plist_new_string(value.toUrl().toString(QUrl::FullyEncoded).toUtf8().constData());
    case QMetaType::QByteArray: {
      const QByteArray data = value.toByteArray();
      return plist_new_data(data.constData(), static_cast<uint64_t>(data.size()));
    }
    case QMetaType::QDateTime: {
      const int64_t ms = value.toDateTime().toMSecsSinceEpoch() - kReferenceDateOffset * 1000;
      int64_t sec = ms / 1000, rest = ms % 1000;
      if (rest < 0) {
        rest += 1000;
        sec -= 1;
      }
      if (sec < std::numeric_limits<int32_t>::min() || sec > std::numeric_limits<int32_t>::max()) {
        return nullptr;
      }
      return plist_new_date(static_cast<int32_t>(sec), static_cast<int32_t>(rest * 1000));
    }
    case QMetaType::QStringList:
    case QMetaType::QVariantList: {
      plist_t array = plist_new_array();
      for (const QVariant& item : value.toList()) {
        plist_t child = fromVariant(item, depth + 1);
        if (!child) {
          plist_free(array);
          return nullptr;
        }
        plist_array_append_item(array, child);
      }
      return array;
    }
    case QMetaType::QVariantMap:
    case QMetaType::QVariantHash: {
      plist_t dict = plist_new_dict();
      const QVariantMap map = value.toMap();
      for (auto it = map.cbegin(); it != map.cend(); ++it) {
        plist_t child = fromVariant(it.value(), depth + 1);
        if (!child) {
          plist_free(dict);
          return nullptr;
        }
        plist_dict_set_item(dict, it.key().toUtf8().constData(), child);
      }
      return dict;
    }
    default:
      return nullptr;
  }
}

}  // namespace

std::optional<QVariant> propertyListFromData(const QByteArray& data) {
  if (data.isEmpty() || data.size() > std::numeric_limits<uint32_t>::max()) return std::nullopt;
  plist_t root = nullptr;
  const auto length = static_cast<uint32_t>(data.size());
  if (plist_is_binary(data.constData(), length)) {
    plist_from_bin(data.constData(), length, &root);
  } else {
    plist_from_xml(data.constData(), length, &root);
  }
  if (!root) return std::nullopt;
  PlistPtr owner(root);
  return toVariant(root, 0);
}

QByteArray binaryPropertyListFromValue(const QVariant& value) {
  plist_t root = fromVariant(value, 0);
  if (!root) return {};
  PlistPtr owner(root);
  char* bytes = nullptr;
  uint32_t length = 0;
  plist_to_bin(root, &bytes, &length);
  QByteArray out(bytes ? bytes : "", static_cast<qsizetype>(bytes ? length : 0));
  plist_to_bin_free(bytes);
  return out;
}

QByteArray xmlPropertyListFromValue(const QVariant& value) {
  plist_t root = fromVariant(value, 0);
  if (!root) return {};
  PlistPtr owner(root);
  char* bytes = nullptr;
  uint32_t length = 0;
  plist_to_xml(root, &bytes, &length);
  QByteArray out(bytes ? bytes : "", static_cast<qsizetype>(bytes ? length : 0));
  plist_to_xml_free(bytes);
  return out;
}

}  // namespace orvix::services
