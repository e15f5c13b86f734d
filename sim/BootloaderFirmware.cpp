/*
 * Emulates the device's side of the USB bootloader protocol in memory. Control sorts endpoint 0
 * requests into standard and vendor ones, and a refused request or bulk transfer counts as a
 * stall. Flashing takes two steps: BulkOut parks a block, then a block address request places it
 * in the flash of the DSP or the UI. Erases take no real work; their progress is worked out from
 * the clock whenever someone asks. Public methods that touch changeable state take the mutex, and
 * the methods ending in Locked expect it to be held already.
 */
#include "sim/BootloaderFirmware.h"

#include <algorithm>

#include "bootloader/Requests.h"
#include "platform/BootloaderDevice.h"

namespace {

constexpr const char* kProduct = BootloaderId;
constexpr char kManufacturer[] = "Vela";
// String descriptor 3 returns this text. SampleDetails puts the same text in the details record,
// but a record stored with SetDetails does not change the descriptor.
constexpr char kSerial[] = "A1B2C3";

// Standard requests an emulated device must answer on endpoint 0.
constexpr std::uint8_t kStandardIn = 0x80;
constexpr std::uint8_t kStandardOut = 0x00;
constexpr std::uint8_t kGetDescriptor = 6;
constexpr std::uint8_t kSetConfiguration = 9;
constexpr std::uint8_t kDescDevice = 1;
constexpr std::uint8_t kDescConfiguration = 2;
constexpr std::uint8_t kDescString = 3;

// Text that would run past the record is cut. No terminator is written, so the text ends properly
// only where the bytes after it are already zero.
void PutText(std::array<std::uint8_t, 128>& record, std::size_t offset, const char* text) {
  for (std::size_t i = 0; text[i] != '\0' && offset + i < record.size(); ++i) {
    record[offset + i] = static_cast<std::uint8_t>(text[i]);
  }
}

// The total length must match the parts: 9 + 9 + 7 + 7 = 32 = 0x20. Words are little-endian, so
// 0x00, 0x02 is 512, and the current is in units of 2 mA, so 0x32 = 50 means 100 mA.
std::vector<std::uint8_t> DefaultConfiguration() {
  return {// configuration: 9 bytes, wTotalLength 32, one interface, bus powered, 100 mA
          0x09, 0x02, 0x20, 0x00, 0x01, 0x01, 0x00, 0x80, 0x32,
          // interface 0: two endpoints, vendor-specific class 0xFF
          0x09, 0x04, 0x00, 0x00, 0x02, 0xFF, 0x00, 0x00, 0x00,
          // endpoint 0x01 bulk OUT, 512 bytes
          0x07, 0x05, kSimBulkOutEndpoint, 0x02, 0x00, 0x02, 0x00,
          // endpoint 0x81 bulk IN, 512 bytes
          0x07, 0x05, kSimBulkInEndpoint, 0x02, 0x00, 0x02, 0x00};
}

// The shorter side decides: a host that asks for 9 bytes of the 32-byte configuration gets the
// first 9, and one that asks for 255 gets 32.
std::size_t Reply(std::span<std::uint8_t> data, const std::vector<std::uint8_t>& bytes) {
  const std::size_t n = std::min(data.size(), bytes.size());
  std::copy_n(bytes.begin(), n, data.begin());
  return n;
}

}  // namespace

BootloaderFirmware::BootloaderFirmware(Clock& clock)
    : clock_(clock),
      details_(SampleDetails()),
      product_(kProduct),
      configuration_(DefaultConfiguration()) {
  dsp_.base = kDspFlashBase;
  dsp_.flashSize = kDefaultDspFlashSize;
  dsp_.erase.durationMs = 3000;
  ui_.base = kUiFlashBase;
  ui_.flashSize = kDefaultUiFlashSize;
  ui_.erase.durationMs = 4000;
}

std::array<std::uint8_t, 128> BootloaderFirmware::DetailsWithSerial(const std::string& serial) {
  std::array<std::uint8_t, 128> record = SampleDetails();
  // The serial's field ends where the UI marker begins, so a longer serial is cut there and the
  // marker survives. The rest of the field is zeroed to remove the sample serial: "Z9" must not
  // become "Z9B2C3".
  const std::size_t room = details_offset::kUiMarker - details_offset::kSerialNumber;
  for (std::size_t i = 0; i < room; ++i) {
    record[details_offset::kSerialNumber + i] =
        i < serial.size() ? static_cast<std::uint8_t>(serial[i]) : 0;
  }
  return record;
}

std::array<std::uint8_t, 128> BootloaderFirmware::SampleDetails() {
  std::array<std::uint8_t, 128> record{};
  record[details_offset::kHwVersionMajor] = 0;
  record[details_offset::kHwVersionMinor] = 2;
  record[details_offset::kDspBuild + 0] = 1;
  record[details_offset::kDspBuild + 1] = 2;
  record[details_offset::kDspBuild + 2] = 3;
  record[details_offset::kDspBuild + 3] = 4;
  record[details_offset::kDspBuildKind] = 1;
  PutText(record, details_offset::kSerialNumber, "A1B2C3");
  record[details_offset::kUiMarker] = kUiMarkerFirst;
  record[details_offset::kUiMarker + 1] = kUiMarkerSecond;
  record[details_offset::kUiBuild + 0] = 2;
  record[details_offset::kUiBuild + 1] = 0;
  record[details_offset::kUiBuild + 2] = 1;
  record[details_offset::kUiBuild + 3] = 7;
  PutText(record, details_offset::kUiDeviceId, "T");
  PutText(record, details_offset::kDeviceId, kProduct);
  return record;
}

std::array<std::uint8_t, 128> BootloaderFirmware::DetailsWithoutUiMarker() {
  std::array<std::uint8_t, 128> record = SampleDetails();
  // Only the marker is cleared; the UI build and UI device id bytes keep their sample values.
  record[details_offset::kUiMarker] = 0;
  record[details_offset::kUiMarker + 1] = 0;
  return record;
}

void BootloaderFirmware::SetDetails(const std::array<std::uint8_t, 128>& record) {
  std::lock_guard lock(mutex_);
  details_ = record;
}

std::array<std::uint8_t, 128> BootloaderFirmware::Details() const {
  std::lock_guard lock(mutex_);
  return details_;
}

void BootloaderFirmware::SetProductString(const std::string& product) {
  std::lock_guard lock(mutex_);
  product_ = product;
}

std::string BootloaderFirmware::ProductString() const {
  std::lock_guard lock(mutex_);
  return product_;
}

// Reads no member, so it needs no lock and StandardLocked can call it while holding the mutex.
// Words are sent low byte first.
std::vector<std::uint8_t> BootloaderFirmware::DeviceDescriptor() const {
  return {0x12,
          0x01,
          0x00,
          0x02,  // bcdUSB 2.00
          0xFF,
          0x00,
          0x00,  // vendor-specific device class
          0x40,  // endpoint 0: 64 bytes
          static_cast<std::uint8_t>(kSimVendorId & 0xFF),
          static_cast<std::uint8_t>(kSimVendorId >> 8),
          static_cast<std::uint8_t>(kSimProductId & 0xFF),
          static_cast<std::uint8_t>(kSimProductId >> 8),
          0x00,
          0x01,  // bcdDevice 1.00
          0x01,
          0x02,
          0x03,   // manufacturer, product, serial strings
          0x01};  // one configuration
}

std::vector<std::uint8_t> BootloaderFirmware::ConfigurationDescriptor() const {
  std::lock_guard lock(mutex_);
  return configuration_;
}

void BootloaderFirmware::SetConfigurationDescriptor(std::vector<std::uint8_t> descriptor) {
  std::lock_guard lock(mutex_);
  configuration_ = std::move(descriptor);
}

std::vector<std::uint8_t> BootloaderFirmware::StringDescriptor(std::uint8_t index) const {
  std::lock_guard lock(mutex_);
  return StringDescriptorLocked(index);
}

std::vector<std::uint8_t> BootloaderFirmware::StringDescriptorLocked(std::uint8_t index) const {
  // Index 0 is the list of languages, here the single entry 0x0409, US English, low byte first.
  if (index == 0) return {0x04, 0x03, 0x09, 0x04};
  std::string text;
  switch (index) {
    case 1:
      text = kManufacturer;
      break;
    case 2:
      text = product_;
      break;
    case 3:
      text = kSerial;
      break;
    default:
      return {};
  }
  // A string descriptor holds at most 126 UTF-16 units.
  text.resize(std::min<std::size_t>(text.size(), 126));
  std::vector<std::uint8_t> out(2 + 2 * text.size(), 0);
  // The cut above keeps the length within one byte: 126 units give 2 + 2 * 126 = 254, while 127
  // would give 256 and wrap to 0.
  out[0] = static_cast<std::uint8_t>(out.size());
  out[1] = kDescString;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Each char becomes the low byte of a UTF-16 unit whose high byte stays 0, so "A1" gives 06 03
    // 41 00 31 00.
    out[2 + 2 * i] = static_cast<std::uint8_t>(text[i]);
  }
  return out;
}

void BootloaderFirmware::SetEraseBehaviour(Processor target, const EraseBehaviour& behaviour) {
  std::lock_guard lock(mutex_);
  // The duration is read anew at each check, so a change also moves the end of an erase already
  // under way.
  Proc(target).erase = behaviour;
}

BootloaderFirmware::EraseBehaviour BootloaderFirmware::GetEraseBehaviour(Processor target) const {
  std::lock_guard lock(mutex_);
  return Proc(target).erase;
}

void BootloaderFirmware::SetFlashSize(Processor target, std::uint32_t bytes) {
  std::lock_guard lock(mutex_);
  ProcessorState& p = Proc(target);
  p.flashSize = bytes;
  // What was written under the old size might not fit the new one, so it is dropped; the recorded
  // addresses and the erase state stay.
  p.written.clear();
}

std::uint32_t BootloaderFirmware::FlashSize(Processor target) const {
  std::lock_guard lock(mutex_);
  return Proc(target).flashSize;
}

bool BootloaderFirmware::EraseRunningLocked(const ProcessorState& p) const {
  // An erase of 3000 ms started at 10,000 is running at 12,999 and finished at 13,000.
  // eraseStarted stays set afterwards, so the status can still be read.
  return p.eraseStarted && clock_.NowMs() - p.eraseStartMs < p.erase.durationMs;
}

bool BootloaderFirmware::Control(const SetupPacket& setup, std::span<std::uint8_t> data,
                                 std::size_t* transferred) {
  std::lock_guard lock(mutex_);
  std::size_t n = 0;
  // Bits 5 and 6 hold the request type: 0xC0 and 0x40 are vendor requests. Class requests also go
  // to StandardLocked, which refuses them because it accepts only the exact values 0x00 and 0x80.
  const bool vendor = (setup.bmRequestType & 0x60) == 0x40;
  const bool ok = vendor ? VendorLocked(setup, data, &n) : StandardLocked(setup, data, &n);
  if (!ok) {
    ++stallCount_;
    n = 0;
  }
  if (transferred != nullptr) *transferred = n;
  return ok;
}

bool BootloaderFirmware::StandardLocked(const SetupPacket& setup, std::span<std::uint8_t> data,
                                        std::size_t* n) {
  if (setup.bmRequestType == kStandardOut && setup.bRequest == kSetConfiguration) {
    // Configuration 0 (not configured) and 1 are accepted; nothing is stored.
    return setup.wValue <= 1 && setup.wLength == 0;
  }
  if (setup.bmRequestType != kStandardIn || setup.bRequest != kGetDescriptor) return false;
  if (data.size() < setup.wLength) return false;
  std::span<std::uint8_t> reply = data.first(setup.wLength);
  // The high byte is the descriptor type and the low byte its index: 0x0302 asks for string 2, the
  // product.
  const std::uint8_t type = static_cast<std::uint8_t>(setup.wValue >> 8);
  const std::uint8_t index = static_cast<std::uint8_t>(setup.wValue & 0xFF);
  std::vector<std::uint8_t> bytes;
  if (type == kDescDevice && index == 0) {
    bytes = DeviceDescriptor();
  } else if (type == kDescConfiguration && index == 0) {
    // Read directly, not through ConfigurationDescriptor, because the mutex is already held.
    bytes = configuration_;
  } else if (type == kDescString) {
    bytes = StringDescriptorLocked(index);
  }
  // Nothing to send means an unknown type or index, or a configuration descriptor that was set
  // empty; the request is then refused.
  if (bytes.empty()) return false;
  *n = Reply(reply, bytes);
  return true;
}

bool BootloaderFirmware::VendorLocked(const SetupPacket& setup, std::span<std::uint8_t> data,
                                      std::size_t* n) {
  if (setup.wIndex != 0 || data.size() < setup.wLength) return false;
  const bool in = setup.bmRequestType == kVendorInRequestType;
  const bool out = setup.bmRequestType == kVendorOutRequestType;
  if (!in && !out) return false;
  // A request without a data stage moves nothing, so its direction bit is moot.
  const auto command = [&] { return setup.wLength == 0; };
  const auto outRequest = [&](std::uint16_t length) { return out && setup.wLength == length; };
  // An IN request shorter than the reply is refused; a longer one gets the
  // reply, ending in a short packet as on the bus.
  const auto inRequest = [&](std::uint16_t length) { return in && setup.wLength >= length; };
  std::span<std::uint8_t> stage = data.first(setup.wLength);

  switch (setup.bRequest) {
    case reqDetailsStart:
      if (!command()) return false;
      detailsArmed_ = true;
      return true;
    case reqDetailsRead:
      // The details have to be armed by reqDetailsStart first. Reading does not disarm them, so
      // they can be read again until a restart.
      if (!inRequest(kDeviceDetailsSize) || !detailsArmed_) return false;
      std::copy(details_.begin(), details_.end(), stage.begin());
      *n = details_.size();
      return true;
    case reqConnect:
      if (!command()) return false;
      connected_ = true;
      // The connection number travels in wValue, and LastConnectionNumber still reports it after a
      // restart.
      connection_ = setup.wValue;
      ++connectCount_;
      return true;
    case reqRestart:
      if (!command()) return false;
      ++restartCount_;
      // A restart drops the session: connection, armed details and a parked block. Flash contents,
      // erase timing and the counters stay.
      connected_ = false;
      detailsArmed_ = false;
      blockPending_ = false;
      pendingBlock_.clear();
      return true;
    case reqEraseDsp:
    case reqEraseUi: {
      if (!command()) return false;
      ProcessorState& p = Proc(setup.bRequest == reqEraseDsp ? Processor::kDsp : Processor::kUi);
      p.eraseStarted = true;
      // The request returns at once and the erase runs on by the clock; asking again while it runs
      // starts the time over. The contents go at the start, but the recorded addresses are kept.
      p.eraseStartMs = clock_.NowMs();
      ++p.eraseCount;
      p.written.clear();
      return true;
    }
    case reqEraseStatusDsp:
      if (!inRequest(kEraseStatusSize)) return false;
      // The length check above guarantees that the stage holds kEraseStatusSize bytes, which
      // first() requires.
      return EraseStatusLocked(Processor::kDsp, stage.first(kEraseStatusSize), n);
    case reqEraseStatusUi:
      if (!inRequest(kEraseStatusSize)) return false;
      return EraseStatusLocked(Processor::kUi, stage.first(kEraseStatusSize), n);
    case reqBlockAddressDsp:
      if (!outRequest(kBlockAddressSize)) return false;
      return PlaceBlockLocked(Processor::kDsp, stage);
    case reqBlockAddressUi:
      if (!outRequest(kBlockAddressSize)) return false;
      return PlaceBlockLocked(Processor::kUi, stage);
    default:
      return false;
  }
}

bool BootloaderFirmware::EraseStatusLocked(Processor target, std::span<std::uint8_t> data,
                                           std::size_t* n) {
  const ProcessorState& p = Proc(target);
  // Before the first erase there is no status to give, so the poll stalls.
  if (!p.eraseStarted) return false;
  const bool running = EraseRunningLocked(p);
  std::fill(data.begin(), data.end(), 0);
  if (target == Processor::kDsp) {
    // The DSP answers nothing until its erase has finished.
    if (running) return false;
    data[0] = p.erase.dspStatus;
  } else if (running) {
    // Unlike the DSP, the UI answers while it is erasing: byte 0 tells busy from finished, and
    // byte 1 carries the result only once finished.
    data[0] = p.erase.uiBusyByte;
  } else {
    data[0] = kUiEraseFinished;
    data[1] = p.erase.uiStatus;
  }
  *n = data.size();
  return true;
}

bool BootloaderFirmware::PlaceBlockLocked(Processor target, std::span<const std::uint8_t> address) {
  ProcessorState& p = Proc(target);
  // Only this processor's own erase blocks the write. Any refusal here leaves the block parked, so
  // a corrected address can still place it.
  if (!blockPending_ || EraseRunningLocked(p)) return false;
  // The address comes high byte first: 08 00 02 00 is 0x08000200.
  const std::uint32_t at = (static_cast<std::uint32_t>(address[0]) << 24) |
                           (static_cast<std::uint32_t>(address[1]) << 16) |
                           (static_cast<std::uint32_t>(address[2]) << 8) |
                           static_cast<std::uint32_t>(address[3]);
  // This has to come before the subtraction, which is unsigned and would wrap to a huge offset.
  if (at < p.base) return false;
  const std::uint64_t offset = at - p.base;
  // The sum is made in 64 bits, so an address near the top of the 32-bit range cannot wrap round
  // and pass the size check.
  const std::uint64_t end = offset + pendingBlock_.size();
  if (end > p.flashSize) return false;
  // The contents grow only as far as the highest byte written, and gaps read as 0xFF like erased
  // flash: a first block at offset 1000 has 1000 such bytes before it.
  if (end > p.written.size()) p.written.resize(end, 0xFF);
  std::copy(pendingBlock_.begin(), pendingBlock_.end(),
            p.written.begin() + static_cast<std::ptrdiff_t>(offset));
  p.addresses.push_back(at);
  // Each parked block is placed once; the next address needs a new bulk transfer.
  blockPending_ = false;
  pendingBlock_.clear();
  return true;
}

bool BootloaderFirmware::BulkOut(std::uint8_t endpoint, std::span<const std::uint8_t> data) {
  std::lock_guard lock(mutex_);
  // Only whole blocks are taken, so a shorter last piece must be padded by the sender. A refused
  // transfer leaves an earlier parked block as it was.
  if (endpoint != kSimBulkOutEndpoint || data.size() != FlashBlockSize) {
    ++stallCount_;
    return false;
  }
  // A second block sent before any address replaces the first.
  pendingBlock_.assign(data.begin(), data.end());
  blockPending_ = true;
  return true;
}

// Returns a copy that ends at the highest byte written since the last erase or size change, not at
// the flash size.
std::vector<std::uint8_t> BootloaderFirmware::Flash(Processor target) const {
  std::lock_guard lock(mutex_);
  return Proc(target).written;
}

// Absolute addresses, not offsets, in the order the blocks were placed, across erases.
std::vector<std::uint32_t> BootloaderFirmware::BlockAddresses(Processor target) const {
  std::lock_guard lock(mutex_);
  return Proc(target).addresses;
}

int BootloaderFirmware::RestartCount() const {
  std::lock_guard lock(mutex_);
  return restartCount_;
}

int BootloaderFirmware::ConnectCount() const {
  std::lock_guard lock(mutex_);
  return connectCount_;
}

// Counts accepted erase requests, including one that starts a running erase over.
int BootloaderFirmware::EraseCount(Processor target) const {
  std::lock_guard lock(mutex_);
  return Proc(target).eraseCount;
}

// Covers refused control requests and bulk transfers alike, so polling the DSP during its erase
// raises it too.
int BootloaderFirmware::StallCount() const {
  std::lock_guard lock(mutex_);
  return stallCount_;
}

std::uint16_t BootloaderFirmware::LastConnectionNumber() const {
  std::lock_guard lock(mutex_);
  return connection_;
}

bool BootloaderFirmware::EraseRunning(Processor target) const {
  std::lock_guard lock(mutex_);
  return EraseRunningLocked(Proc(target));
}
