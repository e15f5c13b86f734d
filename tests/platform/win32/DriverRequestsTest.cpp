// The typed requests as the Windows driver takes them, byte for byte: control
// code, input block and output buffer. Portable, so it runs natively and under
// Wine.

#include "platform/win32/DriverRequests.h"

#include <gtest/gtest.h>

#include <vector>

#include "platform/win32/ControlCodes.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// Only the first inputLength bytes count as input, so anything the request stores beyond them is
// left out of the comparison.
Bytes InputOf(const DriverRequest& r) {
  return Bytes(r.input.begin(), r.input.begin() + r.inputLength);
}

// The cases point into this one buffer so that output pointers can be compared by address; its
// contents play no part. The bulk case sets the size of 512.
std::uint8_t g_data[512];

// A request and what it must turn into. The spans inside the request refer to g_data, which has
// static storage, so copies of a case made by the test framework stay valid.
struct TransferCase {
  const char* name;
  TransferRequest request;
  std::uint32_t code;
  Bytes input;
  void* output;
  std::uint32_t outputLength;
};

// GoogleTest finds this through argument-dependent lookup, so it must stay in the namespace of
// TransferCase; without it a failure would dump the raw bytes of the struct.
void PrintTo(const TransferCase& c, std::ostream* os) {
  *os << c.name;
}

// A control block is nine bytes: a zero, the request type, the request, then value, index and
// length, each low byte first. Value 0x1234 becomes 34 12 and length 0x0123 becomes 23 01. A bulk
// block is a zero and the pipe number. With length 0 the expected output is null even though the
// span points at g_data.
const TransferCase kTransferCases[] = {
    {"ConnectWithValueAndNoData",
     ControlRequest{{0x40, 0x50, 0x1234, 0, 0}, {}},
     IoctlControlTransfer,
     {0x00, 0x40, 0x50, 0x34, 0x12, 0x00, 0x00, 0x00, 0x00},
     nullptr,
     0},
    {"BlockAddressWithEightBytes",
     ControlRequest{{0x40, 0x52, 0, 0, 8}, std::span(g_data, 8)},
     IoctlControlTransfer,
     {0x00, 0x40, 0x52, 0x00, 0x00, 0x00, 0x00, 0x08, 0x00},
     g_data,
     8},
    {"DetailsReadOf128",
     ControlRequest{{0xC0, 0x90, 0, 0, 128}, std::span(g_data, 128)},
     IoctlControlTransfer,
     {0x00, 0xC0, 0x90, 0x00, 0x00, 0x00, 0x00, 0x80, 0x00},
     g_data,
     128},
    {"LengthAbove255LowByteFirst",
     ControlRequest{{0xC0, 0xDD, 0, 0, 0x0123}, std::span(g_data, 0x0123)},
     IoctlControlTransfer,
     {0x00, 0xC0, 0xDD, 0x00, 0x00, 0x00, 0x00, 0x23, 0x01},
     g_data,
     0x0123},
    {"ZeroLengthStageHandsNoBuffer",
     ControlRequest{{0xC0, 0x90, 0, 0, 0}, std::span(g_data, 0)},
     IoctlControlTransfer,
     {0x00, 0xC0, 0x90, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00},
     nullptr,
     0},
    {"BulkOnPipeOne",
     BulkOutRequest{1, std::span<const std::uint8_t>(g_data, 512)},
     IoctlBulkWrite,
     {0x00, 0x01},
     g_data,
     512},
};

class TransferToDriverTest : public ::testing::TestWithParam<TransferCase> {};

TEST_P(TransferToDriverTest, CodeBlockAndOutputBuffer) {
  const TransferCase& c = GetParam();
  const DriverRequest r = ToDriverRequest(c.request);
  EXPECT_EQ(r.code, c.code);
  EXPECT_EQ(InputOf(r), c.input);
  // Data sent to the device also travels in the output buffer, as the bulk case and the 0x40
  // request with eight bytes show.
  EXPECT_EQ(r.output, c.output);
  EXPECT_EQ(r.outputLength, c.outputLength);
}

// GoogleTest accepts only letters, digits and underscores in these names, and each must be unique.
INSTANTIATE_TEST_SUITE_P(Transfers, TransferToDriverTest, ::testing::ValuesIn(kTransferCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(OpenTimeToDriver, TheThreeRequestsWithTheirInputsAndCapacities) {
  std::uint8_t prepareReply[kOpenPrepareReplySize] = {};
  std::uint8_t descriptors[100] = {};

  const DriverRequest prepare = ToDriverRequest(OpenPrepareRequest{}, prepareReply);
  EXPECT_EQ(prepare.code, IoctlOpenPrepare);
  EXPECT_EQ(InputOf(prepare), (Bytes{0x00, 0x01}));
  EXPECT_EQ(prepare.output, prepareReply);
  EXPECT_EQ(prepare.outputLength, 2u);

  // The capacity comes from the request's span, 18 here, not from the 100-byte array behind it,
  // and prepareReply is passed but must not become the output.
  const DriverRequest device =
      ToDriverRequest(GetDescriptorRequest{1, std::span(descriptors, 18)}, prepareReply);
  EXPECT_EQ(device.code, IoctlGetDescriptor);
  EXPECT_EQ(InputOf(device), (Bytes{1, 0, 0, 0}));
  EXPECT_EQ(device.output, descriptors);
  EXPECT_EQ(device.outputLength, 18u);

  const DriverRequest configuration =
      ToDriverRequest(GetDescriptorRequest{2, std::span(descriptors, 32)}, prepareReply);
  EXPECT_EQ(InputOf(configuration), (Bytes{2, 0, 0, 0}));
  EXPECT_EQ(configuration.outputLength, 32u);

  // Finishing carries no data either way, so the output must be null although a reply buffer is
  // passed.
  const DriverRequest finish = ToDriverRequest(OpenFinishRequest{}, prepareReply);
  EXPECT_EQ(finish.code, IoctlOpenFinish);
  EXPECT_EQ(finish.inputLength, 0u);
  EXPECT_EQ(finish.output, nullptr);
  EXPECT_EQ(finish.outputLength, 0u);
}

// Calls the block builders directly. The second block has a nonzero index, 0x1234, which no
// transfer case has, and so pins it to the sixth and seventh bytes as 34 12.
TEST(RequestBlockLayout, ControlBlockByExplicitBytes) {
  EXPECT_EQ(MakeControlRequestBlock({0xC0, 0xEE, 0xBEEF, 0x0000, 0x2040}),
            (ControlRequestBlock{0x00, 0xC0, 0xEE, 0xEF, 0xBE, 0x00, 0x00, 0x40, 0x20}));
  EXPECT_EQ(MakeControlRequestBlock({0x40, 0x01, 0, 0x1234, 0}),
            (ControlRequestBlock{0x00, 0x40, 0x01, 0x00, 0x00, 0x34, 0x12, 0x00, 0x00}));
  EXPECT_EQ(MakeBulkRequestBlock(7), (BulkRequestBlock{0x00, 0x07}));
}

}  // namespace
