// Record neurons for the result model's tests and benchmark: an in-memory
// index whose records carry the type mask, date, title, URL and keyed
// metadata a test asks for (the metadata goes to a temporary meta file).
#pragma once

#include <QByteArray>
#include <QString>
#include <cstdint>
#include <cstdio>

#include "storage/testing/index_test_support.h"
#include "storage/vesmor_neuron.h"

namespace orvix::app::test_support {

class RecordFactory {
 public:
  RecordFactory() : meta_(std::tmpfile()) { builder_.vesmor().setMetaStorage(meta_); }
  storage::Vesmor& vesmor() { return builder_.vesmor(); }

  // A record; `date` in seconds since 2001, `meta` keyed data (or none).
  storage::VesmorNeuron* record(const QString& title, const QString& url, uint32_t typeMask, uint32_t date = 0,
                                const QByteArray& meta = QByteArray()) {
    storage::VesmorNeuron* r = builder_.addRecord(
        {.title = title, .url = url, .text = QStringLiteral("word"), .typeMask = typeMask,
         .secondsSinceReferenceDate = date});
    if (r && !meta.isEmpty()) {
      std::fseek(meta_, 0, SEEK_END);
      storage::RecordProperties p = r->properties();
      p.metaPos = uint64_t(std::ftell(meta_));
      p.metaLen = uint32_t(meta.size());
      std::fwrite(meta.constData(), 1, size_t(meta.size()), meta_);
      std::fflush(meta_);
      r->setProperties(p);
    }
    return r;
  }

 private:
  storage::IndexBuilder builder_;
  FILE* meta_;  // owned by the index once handed over
};

}  // namespace orvix::app::test_support
