// The bytes the transfers hand to the driver, as the simulated driver saw them.

#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "tests/transport/SimFixture.h"
#include "transport/ControlCodes.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// One transfer and what the driver must see of it. The call has to return 0, so a case whose
// result does not matter returns a literal 0.
struct BlockCase {
  const char* name;
  std::function<std::uint16_t(DeviceHandle)> call;
  std::uint32_t code;
  Bytes block;
  bool outBuffer;
  std::uint32_t outLength;
  Bytes data;  // OUT data handed over (empty for IN)
};

void PrintTo(const BlockCase& c, std::ostream* os) {
  *os << c.name;
}

// These two must stay above kBlockCases, whose entries copy them during initialization, which runs
// in file order.
const Bytes kAddress = {0x08, 0x01, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00};
const Bytes kBlock(512, 0x5A);

// A control block has nine bytes: a zero, the request type, the request, the value low byte first,
// two zeros and the length low byte first. Type 0x40 is a vendor request to the device, 0xC0 one
// from it. A bulk block is a zero and the pipe number.
const BlockCase kBlockCases[] = {
    {"ConnectWithValue",
     [](DeviceHandle h) { return VendorWrite(h, 0x50, nullptr, 0, 0x1234); },
     IoctlControlTransfer,
     {0x00, 0x40, 0x50, 0x34, 0x12, 0x00, 0x00, 0x00, 0x00},
     false,
     0,
     {}},
    {"BlockAddressWithData",
     [](DeviceHandle h) {
       // The firmware stalls an address without a block; only the bytes matter here.
       VendorWrite(h, 0x52, kAddress.data(), 8, 0);
       return std::uint16_t{0};
     },
     IoctlControlTransfer,
     {0x00, 0x40, 0x52, 0x00, 0x00, 0x00, 0x00, 0x08, 0x00},
     true,
     8,
     kAddress},
    {"DetailsRead",
     [](DeviceHandle h) {
       std::uint8_t record[128] = {};
       return VendorRead(h, 0x90, record, 128);
     },
     IoctlControlTransfer,
     {0x00, 0xC0, 0x90, 0x00, 0x00, 0x00, 0x00, 0x80, 0x00},
     true,
     128,
     {}},
    {"BulkPipeOne",
     [](DeviceHandle h) { return BulkWrite(h, 1, kBlock.data(), 512); },
     IoctlBulkWrite,
     {0x00, 0x01},
     true,
     512,
     kBlock},
    {"LengthAbove255LowByteFirst",
     [](DeviceHandle h) {
       // 0x0123 is 291 bytes, so both length bytes are non-zero and the block must end in 0x23,
       // 0x01.
       std::vector<std::uint8_t> buffer(0x0123);
       VendorRead(h, 0xDD, buffer.data(), 0x0123);
       return std::uint16_t{0};
     },
     IoctlControlTransfer,
     {0x00, 0xC0, 0xDD, 0x00, 0x00, 0x00, 0x00, 0x23, 0x01},
     true,
     0x0123,
     {}},
};

class RequestBlockTest : public SimTransportTest,
                         public ::testing::WithParamInterface<BlockCase> {};

TEST_P(RequestBlockTest, DriverSeesTheBlockAndTheOutputBuffer) {
  const BlockCase& c = GetParam();
  sim_.AddDevice({});
  const DeviceHandle handle = OpenDevice();
  // This goes straight to the firmware and not through the driver, so it stays out of the
  // transcript, which must hold the tested transfer alone.
  sim_.Firmware().Control({0x40, 0x10, 0, 0, 0}, {}, nullptr);  // arm the details read
  EXPECT_EQ(c.call(handle), 0);

  const auto transcript = sim_.Transcript();
  ASSERT_EQ(transcript.size(), 1u);
  EXPECT_EQ(transcript[0].code, c.code);
  EXPECT_EQ(transcript[0].requestBlock, c.block);
  EXPECT_EQ(transcript[0].outBuffer, c.outBuffer);
  EXPECT_EQ(transcript[0].outLength, c.outLength);
  EXPECT_TRUE(transcript[0].asynchronous);
  // Cases that read leave data empty, and their reply is not compared.
  if (!c.data.empty()) {
    EXPECT_EQ(transcript[0].data, c.data);
  }
  CloseDevice(handle);
}

INSTANTIATE_TEST_SUITE_P(Blocks, RequestBlockTest, ::testing::ValuesIn(kBlockCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The two bytes of each number differ, so a swap would show: 0xBEEF becomes 0xEF, 0xBE and 0x2040
// becomes 0x40, 0x20.
TEST(RequestBlockLayout, ControlBlockByExplicitBytes) {
  EXPECT_EQ(MakeControlRequestBlock(0xC0, 0xEE, 0xBEEF, 0x2040),
            (ControlRequestBlock{0x00, 0xC0, 0xEE, 0xEF, 0xBE, 0x00, 0x00, 0x40, 0x20}));
  EXPECT_EQ(MakeBulkRequestBlock(7), (BulkRequestBlock{0x00, 0x07}));
}

}  // namespace
