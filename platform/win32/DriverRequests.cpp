/*
 * Turns the typed device requests into the code, input block and output buffer of one
 * DeviceIoControl call. The variant's alternative selects the control code, and small inputs are
 * copied into the DriverRequest itself. Output is only a borrowed pointer, so the buffers behind
 * the request and prepareReply must outlive the driver call.
 */
#include "platform/win32/DriverRequests.h"

#include <algorithm>

#include "platform/win32/ControlCodes.h"

namespace {

// Low byte first whatever the host's byte order: 0x1234 is stored as 34 12.
void PutLe16(std::uint8_t* out, std::uint16_t value) {
  out[0] = static_cast<std::uint8_t>(value & 0xFF);
  out[1] = static_cast<std::uint8_t>(value >> 8);
}

// Copying lets callers pass temporaries. A block larger than the input array fails to compile, and
// inputLength tells how many of its bytes count.
template <std::size_t N>
void SetInput(DriverRequest& request, const std::array<std::uint8_t, N>& bytes) {
  static_assert(N <= sizeof(DriverRequest::input));
  std::copy(bytes.begin(), bytes.end(), request.input.begin());
  request.inputLength = static_cast<std::uint32_t>(N);
}

}  // namespace

ControlRequestBlock MakeControlRequestBlock(const SetupPacket& setup) {
  ControlRequestBlock block{};
  block[0] = 0;
  block[1] = setup.bmRequestType;
  block[2] = setup.bRequest;
  // The 16-bit fields start at odd offsets because of the lead byte, so they are written bytewise,
  // not through a struct.
  PutLe16(&block[3], setup.wValue);
  PutLe16(&block[5], setup.wIndex);
  PutLe16(&block[7], setup.wLength);
  return block;
}

BulkRequestBlock MakeBulkRequestBlock(std::uint8_t pipe) {
  BulkRequestBlock block{};
  block[0] = 0;
  block[1] = pipe;
  return block;
}

DriverRequest ToDriverRequest(const OpenTimeRequest& request,
                              std::span<std::uint8_t, kOpenPrepareReplySize> prepareReply) {
  DriverRequest driver;
  if (std::holds_alternative<OpenPrepareRequest>(request)) {
    driver.code = IoctlOpenPrepare;
    SetInput(driver, kOpenPrepareInput);
    driver.output = prepareReply.data();
    driver.outputLength = kOpenPrepareReplySize;
  } else if (const auto* descriptor = std::get_if<GetDescriptorRequest>(&request)) {
    driver.code = IoctlGetDescriptor;
    // The descriptor type as a 32-bit little-endian number.
    SetInput(driver, std::array<std::uint8_t, 4>{descriptor->type, 0, 0, 0});
    driver.output = descriptor->reply.data();
    driver.outputLength = static_cast<std::uint32_t>(descriptor->reply.size());
  } else {
    // The finish step carries no data: input and output keep their defaults, zero lengths and a
    // null pointer.
    driver.code = IoctlOpenFinish;
  }
  return driver;
}

DriverRequest ToDriverRequest(const TransferRequest& request) {
  DriverRequest driver;
  if (const auto* control = std::get_if<ControlRequest>(&request)) {
    driver.code = IoctlControlTransfer;
    SetInput(driver, MakeControlRequestBlock(control->setup));
    // The data stage travels as the output buffer, in both directions.
    driver.output = control->data.empty() ? nullptr : control->data.data();
    // Without a data stage this is 0, matching the null pointer.
    driver.outputLength = static_cast<std::uint32_t>(control->data.size());
  } else {
    const auto& bulk = std::get<BulkOutRequest>(request);
    driver.code = IoctlBulkWrite;
    SetInput(driver, MakeBulkRequestBlock(bulk.pipe));
    // The driver only reads a bulk OUT buffer; DeviceIoControl's is not const.
    driver.output = const_cast<std::uint8_t*>(bulk.data.data());
    driver.outputLength = static_cast<std::uint32_t>(bulk.data.size());
  }
  return driver;
}
