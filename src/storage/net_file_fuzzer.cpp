// libFuzzer target: both load passes, swap-in and the on-disk check over
// arbitrary bytes taken as a mapped net file (clang, -DORVIX_FUZZ=ON).
#include <cstddef>
#include <cstdint>

#include "storage/net_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace orvix::storage;
  NetFile file(std::make_unique<orvix::engine::NeuralNet>(true));
  auto source = mappedRecordSource(data, size);
  file.initNeurons(source.get());
  file.net()->_initHash();
  file.prepareSwapIn();
  file.initDendriforms(source.get(), size % 2 == 0);
  file.finishLoad();
  file.verifyOnDiskWithSource(source.get());
  file.net()->verifyDendriformPools(1);
  return 0;
}
