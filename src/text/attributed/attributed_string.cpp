/*
 * Keeps styled text as a string plus a sorted list of runs, and provides the in-memory file tree
 * for attachments and the display-only overlay. Replacing characters and changing attributes take
 * the same path: clip the range, split runs at its two ends, alter what lies between, merge equal
 * neighbours, recompute locations and report the change. Between edits the runs cover the text
 * without gaps, none is empty and adjacent ones differ; lookup and comparison depend on this.
 * Batches hold the report back until the outermost one ends.
 */
#include "text/attributed/attributed_string.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <algorithm>

namespace orvix::text {

Color linkColor() { return Color::rgb(0, 0, 1); }
Color autoLinkColor() { return Color::rgb(0, 0, 0.75); }
Color primaryForegroundHighlightingColor() { return Color::rgb(0, 0, 1); }
Color primaryBackgroundHighlightingColor() { return Color::rgb(1, 1, 0); }
Color secondaryForegroundHighlightingColor() { return Color::rgb(0, 0, 1); }
Color secondaryBackgroundHighlightingColor() { return Color::rgb(0, 1, 0); }

const ParagraphStyle& ParagraphStyle::defaultParagraphStyle() {
  static const ParagraphStyle style = [] {
    ParagraphStyle p;
    for (int i = 1; i <= 12; ++i) p.tabStops.push_back(TextTab{28.0 * i, TextAlignment::Left});
    return p;
  }();
  return style;
}

namespace {

constexpr int MaxFolderDepth = 64;

// Reads a tree depth first, all or nothing: one child that fails makes every folder above it null
// too. The root has depth 0 and depth 64 is still read; the limit also stops folders that loop
// through links.
std::shared_ptr<FileWrapper> wrapperOfPath(const QString& path, int depth) {
  const QFileInfo info(path);
  if (!info.exists() || depth > MaxFolderDepth) return nullptr;
  auto wrapper = std::make_shared<FileWrapper>();
  wrapper->filename = info.fileName();
  wrapper->preferredFilename = info.fileName();
  if (info.isDir()) {
    wrapper->kind = FileWrapper::Kind::Directory;
    const QDir dir(path);
    const QStringList names = dir.entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden, QDir::Name);
    for (const QString& name : names) {
      auto child = wrapperOfPath(dir.filePath(name), depth + 1);
      if (!child) return nullptr;
      wrapper->children.push_back(std::move(child));
    }
    return wrapper;
  }
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return nullptr;
  wrapper->contents = file.readAll();
  // readAll gives no sign of failure in its result, so a read that broke off shows only in the
  // file's error state.
  if (file.error() != QFileDevice::NoError) return nullptr;
  return wrapper;
}

// attributesAtIndex returns a reference, so an index past the end needs a map that outlives the
// call.
const Attributes& noAttributes() {
  static const Attributes empty;
  return empty;
}

// Compares without adding location and length, a sum that could overflow. With 5 characters,
// location 3 and length 100 become 3 and 2.
Range clip(Range range, uint64_t length) {
  if (range.location >= length) return makeRange(length, 0);
  return makeRange(range.location, std::min(range.length, length - range.location));
}

}  // namespace

std::shared_ptr<FileWrapper> FileWrapper::fromPath(const QString& path) {
  if (path.isEmpty()) return nullptr;
  return wrapperOfPath(path, 0);
}

std::shared_ptr<FileWrapper> FileWrapper::regularFile(const QByteArray& contents, const QString& preferredFilename) {
  auto wrapper = std::make_shared<FileWrapper>();
  wrapper->contents = contents;
  wrapper->preferredFilename = preferredFilename;
  return wrapper;
}

int64_t integerAttribute(const Attributes& attributes, const QString& name) {
  const auto it = attributes.find(name);
  if (it == attributes.end()) return 0;
  if (const auto* i = std::get_if<int64_t>(&it->second)) return *i;
  if (const auto* d = std::get_if<double>(&it->second)) return static_cast<int64_t>(*d);
  if (const auto* b = std::get_if<bool>(&it->second)) return *b ? 1 : 0;
  return 0;
}

AttributedString::AttributedString(const QString& string, const Attributes& attributes) : string_(string) {
  // Empty text gets no run and drops the attributes given, since no run may have length 0.
  if (!string_.isEmpty()) runs_.push_back(Run{0, length(), attributes});
}

// With runs at 0, 5 and 9, index 7 finds the run at 9 and steps back to number 1. Without runs the
// result is 0, which names no run, so callers check the length first.
size_t AttributedString::runIndexAt(uint64_t index) const {
  // The last run whose location is at most index.
  auto it = std::upper_bound(runs_.begin(), runs_.end(), index,
                             [](uint64_t i, const Run& r) { return i < r.location; });
  return it == runs_.begin() ? 0 : static_cast<size_t>(it - runs_.begin()) - 1;
}

// The reference points into the runs and holds only until the next edit; the overload with a limit
// returns a copy.
const Attributes& AttributedString::attributesAtIndex(uint64_t index, Range* effectiveRange) const {
  if (index >= length()) {
    if (effectiveRange) *effectiveRange = makeRange(index, 0);
    return noAttributes();
  }
  const Run& run = runs_[runIndexAt(index)];
  if (effectiveRange) *effectiveRange = makeRange(run.location, run.length);
  return run.attributes;
}

Attributes AttributedString::attributesAtIndex(uint64_t index, Range* effectiveRange, Range limit) const {
  Range run;
  const Attributes& attributes = attributesAtIndex(index, &run);
  if (effectiveRange) {
    const Range l = clip(limit, length());
    const uint64_t start = std::max(run.location, l.location);
    const uint64_t end = std::min(run.end(), l.end());
    *effectiveRange = makeRange(start, end > start ? end - start : 0);
  }
  return attributes;
}

// The range can span several runs: bold text of which half is also red has two runs but one range
// for the font. The limit cuts the range, not the lookup, so an index outside it still yields its
// value.
std::optional<AttributeValue> AttributedString::attributeAtIndex(const QString& name, uint64_t index,
                                                                 Range* longestEffectiveRange, Range limit) const {
  const Range l = limit.found() ? clip(limit, length()) : makeRange(0, length());
  if (index >= length()) {
    if (longestEffectiveRange) *longestEffectiveRange = makeRange(index, 0);
    return std::nullopt;
  }
  const size_t at = runIndexAt(index);
  auto valueOf = [&](size_t i) -> const AttributeValue* {
    const auto it = runs_[i].attributes.find(name);
    return it == runs_[i].attributes.end() ? nullptr : &it->second;
  };
  const AttributeValue* value = valueOf(at);
  auto same = [&](size_t i) {
    const AttributeValue* v = valueOf(i);
    return (v == nullptr && value == nullptr) || (v && value && *v == *value);
  };
  if (longestEffectiveRange) {
    size_t first = at, last = at;
    while (first > 0 && runs_[first - 1].location + runs_[first - 1].length > l.location && same(first - 1)) --first;
    while (last + 1 < runs_.size() && runs_[last + 1].location < l.end() && same(last + 1)) ++last;
    const uint64_t start = std::max(runs_[first].location, l.location);
    const uint64_t end = std::min(runs_[last].location + runs_[last].length, l.end());
    *longestEffectiveRange = makeRange(start, end > start ? end - start : 0);
  }
  if (!value) return std::nullopt;
  return *value;
}

AttributedString AttributedString::attributedSubstring(Range range) const {
  const Range r = clip(range, length());
  AttributedString result;
  result.string_ = string_.mid(static_cast<qsizetype>(r.location), static_cast<qsizetype>(r.length));
  if (r.length == 0) return result;
  for (size_t i = runIndexAt(r.location); i < runs_.size() && runs_[i].location < r.end(); ++i) {
    const uint64_t start = std::max(runs_[i].location, r.location);
    const uint64_t end = std::min(runs_[i].location + runs_[i].length, r.end());
    result.runs_.push_back(Run{start - r.location, end - start, runs_[i].attributes});
  }
  return result;
}

// Makes a run start at index and returns its number; a run of 10 split at 4 becomes runs of 4 and
// 6. The two halves are equal neighbours until coalesceAround runs, so each edit must finish with
// it.
size_t AttributedString::splitAt(uint64_t index) {
  if (index >= length()) return runs_.size();
  const size_t i = runIndexAt(index);
  Run& run = runs_[i];
  if (run.location == index) return i;
  Run tail{index, run.location + run.length - index, run.attributes};
  // The old run is shortened before the insert, which may move the vector's storage and invalidate
  // the reference.
  run.length = index - run.location;
  runs_.insert(runs_.begin() + static_cast<std::ptrdiff_t>(i) + 1, std::move(tail));
  return i + 1;
}

void AttributedString::relocateFrom(size_t first) {
  uint64_t location = first == 0 ? 0 : runs_[first - 1].location + runs_[first - 1].length;
  for (size_t i = first; i < runs_.size(); ++i) {
    runs_[i].location = location;
    location += runs_[i].length;
  }
}

void AttributedString::coalesceAround(size_t first, size_t last) {
  // Merges equal neighbours among runs first-1 … last+1.
  if (runs_.empty()) return;
  size_t i = first == 0 ? 0 : first - 1;
  size_t end = std::min(last + 1, runs_.size() - 1);
  while (i < end && i + 1 < runs_.size()) {
    // After a merge i stays, so three equal runs collapse into one. Attachments compare by
    // pointer, so two with the same contents stay separate runs.
    if (runs_[i].attributes == runs_[i + 1].attributes) {
      runs_[i].length += runs_[i + 1].length;
      runs_.erase(runs_.begin() + static_cast<std::ptrdiff_t>(i) + 1);
      --end;
    } else {
      ++i;
    }
  }
}

void AttributedString::didChange() {
  if (editingDepth_ > 0) {
    pendingChange_ = true;
    return;
  }
  ++changeNotices_;
  if (changeHandler_) changeHandler_();
}

void AttributedString::beginEditing() { ++editingDepth_; }

void AttributedString::endEditing() {
  if (editingDepth_ == 0) return;
  if (--editingDepth_ == 0 && pendingChange_) {
    // Cleared before the handler runs, so a batch that the handler opens and closes without a
    // change sends no second notice.
    pendingChange_ = false;
    didChange();
  }
}

// Chooses the attributes and leaves the work to the other overload. They are copied because that
// overload alters the runs; text that has become empty remembers none, so what is put in next
// starts without attributes.
void AttributedString::replaceCharacters(Range range, const QString& string) {
  const Range r = clip(range, length());
  if (r.length == 0 && string.isEmpty()) return;
  Attributes attributes;
  if (string.isEmpty()) {
    // Nothing to carry.
  } else if (r.length > 0) {
    attributes = attributesAtIndex(r.location);
  } else if (r.location > 0) {
    attributes = attributesAtIndex(r.location - 1);
  } else if (length() > 0) {
    attributes = attributesAtIndex(0);
  }
  replaceCharacters(r, AttributedString(string, attributes));
}

void AttributedString::replaceCharacters(Range range, const AttributedString& string) {
  const Range r = clip(range, length());
  if (r.length == 0 && string.isEmpty()) return;
  // The start is split first: the second split inserts behind it and leaves first valid, while the
  // other order could shift last by one.
  const size_t first = splitAt(r.location);
  const size_t last = splitAt(r.end());
  runs_.erase(runs_.begin() + static_cast<std::ptrdiff_t>(first), runs_.begin() + static_cast<std::ptrdiff_t>(last));
  runs_.insert(runs_.begin() + static_cast<std::ptrdiff_t>(first), string.runs_.begin(), string.runs_.end());
  // Must follow both splits, which compare the index with the old length.
  string_.replace(static_cast<qsizetype>(r.location), static_cast<qsizetype>(r.length), string.string_);
  relocateFrom(first);
  coalesceAround(first, first + string.runs_.size());
  relocateFrom(first == 0 ? 0 : first - 1);
  didChange();
}

// Calls change once per run inside the range, after the splits have cut off what lies outside. A
// change is reported even when the values end up the same, but not for an empty range.
template <typename F>
void AttributedString::changeRuns(Range range, F&& change) {
  const Range r = clip(range, length());
  if (r.length == 0) return;
  const size_t first = splitAt(r.location);
  const size_t last = splitAt(r.end());
  for (size_t i = first; i < last; ++i) change(runs_[i].attributes);
  coalesceAround(first, last);
  relocateFrom(first == 0 ? 0 : first - 1);
  didChange();
}

void AttributedString::setAttributes(const Attributes& attributes, Range range) {
  changeRuns(range, [&](Attributes& a) { a = attributes; });
}

void AttributedString::addAttribute(const QString& name, const AttributeValue& value, Range range) {
  changeRuns(range, [&](Attributes& a) { a[name] = value; });
}

void AttributedString::addAttributes(const Attributes& attributes, Range range) {
  changeRuns(range, [&](Attributes& a) {
    for (const auto& [name, value] : attributes) a[name] = value;
  });
}

void AttributedString::removeAttribute(const QString& name, Range range) {
  changeRuns(range, [&](Attributes& a) { a.erase(name); });
}

void AttributedString::fixAttachmentAttribute(Range range) {
  const Range r = clip(range, length());
  EditingBatch batch(*this);
  for (uint64_t i = r.location; i < r.end(); ++i) {
    if (string_.at(static_cast<qsizetype>(i)).unicode() == AttachmentCharacter) continue;
    Range run;
    const Attributes& attributes = attributesAtIndex(i, &run);
    if (attributes.count(AttachmentAttributeName) == 0) {
      i = run.end() - 1;
      continue;
    }
    removeAttribute(AttachmentAttributeName, makeRange(i, 1));
  }
}

void AttributedString::fixParagraphStyleAttribute(Range range) {
  const Range r = clip(range, length());
  if (r.length == 0) return;
  EditingBatch batch(*this);
  // Widen to whole paragraphs (ended by LF, CR, CR LF, U+2029 or FF).
  auto isParagraphEnd = [](char16_t c) { return c == 0x0A || c == 0x0D || c == 0x2029 || c == 0x0C; };
  uint64_t start = r.location;
  while (start > 0 && !isParagraphEnd(string_.at(static_cast<qsizetype>(start - 1)).unicode())) --start;
  const uint64_t n = length();
  // Covers whole paragraphs even past the range: in "ab\ncd" the range 1 to 2 handles 0 to 3 and
  // stops, because the next start, 3, is not before 2.
  while (start < r.end() && start < n) {
    uint64_t end = start;
    while (end < n && !isParagraphEnd(string_.at(static_cast<qsizetype>(end)).unicode())) ++end;
    if (end < n) {
      ++end;
      if (string_.at(static_cast<qsizetype>(end - 1)) == u'\r' && end < n && string_.at(static_cast<qsizetype>(end)) == u'\n')
        ++end;
    }
    // A copy, since addAttribute splits and merges the runs that hold the original.
    const auto style = attributeAtIndex(ParagraphStyleAttributeName, start);
    Range same;
    attributeAtIndex(ParagraphStyleAttributeName, start, &same, makeRange(start, end - start));
    // A shorter range means mixed styles. No style counts as a value too, so a first character
    // without one strips the whole paragraph.
    if (same.length < end - start) {
      if (style) addAttribute(ParagraphStyleAttributeName, *style, makeRange(start, end - start));
      else removeAttribute(ParagraphStyleAttributeName, makeRange(start, end - start));
    }
    start = end;
  }
}

void AttributedString::fixAttributes(Range range) {
  // The two fixes open batches of their own; this outer one joins their changes into one notice.
  EditingBatch batch(*this);
  fixAttachmentAttribute(range);
  fixParagraphStyleAttribute(range);
}

// Locations follow from the lengths and need no comparing.
bool AttributedString::sameRuns(const AttributedString& other) const {
  if (runs_.size() != other.runs_.size()) return false;
  for (size_t i = 0; i < runs_.size(); ++i) {
    if (runs_[i].length != other.runs_[i].length || !(runs_[i].attributes == other.runs_[i].attributes)) return false;
  }
  return true;
}

// The overlay is a text of blanks, so ranges past its length are clipped; names not given keep
// their earlier values.
void TemporaryAttributes::overrideTemporaryAttributes(const Attributes& attributes, Range range) {
  overlay_.addAttributes(attributes, range);
}

const Attributes& TemporaryAttributes::temporaryAttributesAtIndex(uint64_t index, Range* effectiveRange) const {
  return overlay_.attributesAtIndex(index, effectiveRange);
}

}  // namespace orvix::text
