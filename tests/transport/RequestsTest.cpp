// The typed requests the transfers hand to the seam, as the simulated driver
// saw them: the SETUP packet, the pipe, the data span and what it carried.

#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "bootloader/Requests.h"
#include "tests/transport/SimFixture.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// Makes one typed request at a time against the simulated device and compares the single
// transcript entry it leaves with a table row. Each row pairs a callable with the kind, setup
// packet or pipe, and data span the driver should have seen. The parameterised test opens the
// device, primes the firmware and makes the call; OpenDevice has cleared the open-time entries, so
// the call's own entry comes first. A separate test covers reads turned down before they leave an
// entry.
struct RequestCase {
  const char* name;
  std::function<std::uint16_t(DeviceHandle)> call;
  SimRequestKind kind;
  SetupPacket setup;  // control requests
  std::uint8_t pipe;  // bulk requests
  bool buffer;        // the data span has a buffer
  std::uint32_t length;
  Bytes data;  // OUT data handed over (empty for IN)
};

void PrintTo(const RequestCase& c, std::ostream* os) {
  *os << c.name;
}

const Bytes kAddress = {0x08, 0x01, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00};
const Bytes kBlock(512, 0x5A);

// Setup values read request type, request, value, index, length. Type 0x40 is a vendor request
// towards the device, 0xC0 one towards the host.
const RequestCase kRequestCases[] = {
    {"ConnectWithValue",
     [](DeviceHandle h) { return VendorWrite(h, 0x50, nullptr, 0, 0x1234); },
     SimRequestKind::kControl,
     {0x40, 0x50, 0x1234, 0, 0},
     0,
     false,
     0,
     {}},
    {"BlockAddressWithData",
     [](DeviceHandle h) {
       // The firmware stalls an address without a block; only the request matters here.
       VendorWrite(h, 0x52, kAddress.data(), 8, 0);
       // A constant 0 satisfies the shared result check, so this row tests only what was sent.
       return std::uint16_t{0};
     },
     SimRequestKind::kControl,
     {0x40, 0x52, 0, 0, 8},
     0,
     true,
     8,
     kAddress},
    {"DetailsRead",
     [](DeviceHandle h) {
       std::uint8_t record[128] = {};
       return VendorRead(h, 0x90, record, 128);
     },
     SimRequestKind::kControl,
     {0xC0, 0x90, 0, 0, 128},
     0,
     true,
     128,
     {}},
    {"BulkPipeOne",
     [](DeviceHandle h) { return BulkWrite(h, 1, kBlock.data(), 512); },
     SimRequestKind::kBulk,
     {},
     1,
     true,
     512,
     kBlock},
    {"LengthAbove255",
     [](DeviceHandle h) {
       // 0x0123 is 291 and needs both length bytes; cut to one byte it would arrive as 0x23, which
       // is 35.
       std::vector<std::uint8_t> buffer(0x0123);
       VendorRead(h, 0xDD, buffer.data(), 0x0123);
       return std::uint16_t{0};
     },
     SimRequestKind::kControl,
     {0xC0, 0xDD, 0, 0, 0x0123},
     0,
     true,
     0x0123,
     {}},
};

class RequestTest : public SimTransportTest, public ::testing::WithParamInterface<RequestCase> {};

TEST_P(RequestTest, DriverSeesTheTypedRequestAndItsData) {
  const RequestCase& c = GetParam();
  sim_.AddDevice({});
  const DeviceHandle handle = OpenDevice();
  // Goes straight to the firmware and not through a transfer, so it adds nothing to the transcript
  // and the count below stays at one.
  sim_.Firmware().Control({0x40, 0x10, 0, 0, 0}, {}, nullptr);  // arm the details read
  EXPECT_EQ(c.call(handle), 0);

  const auto transcript = sim_.Transcript();
  ASSERT_EQ(transcript.size(), 1u);
  const SimTranscriptEntry& e = transcript[0];
  EXPECT_EQ(e.kind, c.kind);
  if (c.kind == SimRequestKind::kControl) {
    EXPECT_EQ(e.setup, c.setup);
  } else {
    EXPECT_EQ(e.pipe, c.pipe);
  }
  EXPECT_EQ(e.buffer, c.buffer);
  EXPECT_EQ(e.length, c.length);
  EXPECT_TRUE(e.asynchronous);
  // Rows with empty data skip this check, so the bytes a read brings back are not compared here.
  if (!c.data.empty()) {
    EXPECT_EQ(e.data, c.data);
  }
  CloseDevice(handle);
}

INSTANTIATE_TEST_SUITE_P(Requests, RequestTest, ::testing::ValuesIn(kRequestCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(SimTransportTest, AReadWithoutABufferIsRefusedWithoutReachingTheDevice) {
  sim_.AddDevice({});
  const DeviceHandle handle = OpenDevice();
  EXPECT_EQ(VendorRead(handle, 0x90, nullptr, 128), kTransferRefused);
  // The buffer is null here too, yet the result is the no-device code: a bad handle takes
  // precedence over a missing buffer.
  EXPECT_EQ(VendorRead(kInvalidDeviceHandle, 0x90, nullptr, 128), kTransferNoDevice);
  EXPECT_TRUE(sim_.Transcript().empty());
  CloseDevice(handle);
}

}  // namespace
