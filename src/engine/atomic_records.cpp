// Dispatch over the value classes by type number and by record code.
#include "engine/atomic.h"
#include "engine/atomic_blob.h"
#include "engine/atomic_string.h"

namespace orvix::engine {

// A type number that matches no case answers 0, and AtomicString::maxHash() also answers 0, so a
// caller can't tell an unknown type from a string by this value alone.
uint64_t maxHashOfType(uint64_t type) {
  switch (type) {
    case CharacterType: return AtomicCharacter::maxHash();
    case BoolType: return AtomicBool::maxHash();
    case SignedType: return AtomicSigned::maxHash();
    case UnsignedType: return AtomicUnsigned::maxHash();
    case DoubleType: return AtomicDouble::maxHash();
    case ColorType: return AtomicColor::maxHash();
    case VectorType: return AtomicVector::maxHash();
    case BlobType: return AtomicBlob::maxHash();
    case FloatType: return AtomicFloat::maxHash();
    case StringType: return AtomicString::maxHash();
    default: return 0;
  }
}

// Types without a case of their own, such as DoubleType, VectorType, BlobType and StringType, fall
// to the default and answer false. For strings this agrees with AtomicString::isUniqueHash(); a
// class whose answer becomes true needs its own case here.
bool isUniqueHashOfType(uint64_t type) {
  switch (type) {
    case CharacterType: return AtomicCharacter::isUniqueHash();
    case BoolType: return AtomicBool::isUniqueHash();
    case SignedType: return AtomicSigned::isUniqueHash();
    case UnsignedType: return AtomicUnsigned::isUniqueHash();
    case ColorType: return AtomicColor::isUniqueHash();
    case FloatType: return AtomicFloat::isUniqueHash();
    default: return false;
  }
}

// Picks the class from the masked first byte and leaves the rest of the checking to that class's
// reader. An empty record, an unknown code and a reader that answers null all end in the same
// error and a null result.
Ref<Atomic> readAtomicRecord(const PersistentRecord& record, Error* error) {
  Ref<Atomic> atomic;
  // Stays 0 when there is no byte to read, so the error text then shows code 0.
  uint8_t code = 0;
  if (record.bytes && record.length >= 1) {
    // The bits outside the mask can carry the flags that the writers OR into the first byte, so
    // they must not take part in the choice.
    code = record.bytes[0] & RecordCodeMask;
    switch (code) {
      case CharacterRecordCode: atomic = AtomicCharacter::initWithPersistentBytes(record.bytes, record.length); break;
      case BoolRecordCode: atomic = AtomicBool::initWithPersistentBytes(record.bytes, record.length); break;
      case SignedRecordCode: atomic = AtomicSigned::initWithPersistentBytes(record.bytes, record.length); break;
      case UnsignedRecordCode: atomic = AtomicUnsigned::initWithPersistentBytes(record.bytes, record.length); break;
      case DoubleRecordCode: atomic = AtomicDouble::initWithPersistentBytes(record.bytes, record.length); break;
      case ColorRecordCode: atomic = AtomicColor::initWithPersistentBytes(record.bytes, record.length); break;
      case VectorRecordCode: atomic = AtomicVector::initWithPersistentBytes(record.bytes, record.length); break;
      case FloatRecordCode: atomic = AtomicFloat::initWithPersistentBytes(record.bytes, record.length); break;
      case BlobRecordCode: atomic = AtomicBlob::initWithPersistentBytes(record); break;
      // A string needs the whole record, not just its fixed bytes: its text may lie in memory
      // behind them, in a separate buffer or in a file.
      case StringRecordCode: atomic = AtomicString::newWithPersistentBytes(record); break;
      default: break;
    }
  }
  if (!atomic)
    setError(error, Error(EngineErrorDomain, DamagedRecordError,
                          QStringLiteral("Damaged value record (code %1, %2 bytes)").arg(code).arg(record.length)));
  return atomic;
}

}  // namespace orvix::engine
