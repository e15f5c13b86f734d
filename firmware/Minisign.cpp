/*
 * Reads and writes minisign's text files, and signs and verifies data. Each parser cuts the text
 * into lines, decodes base64 to an exact length and then takes fields at fixed offsets, so the
 * length check is what keeps those offsets in range. Signing makes two signatures, one over the
 * data's hash and one over that signature with the trusted comment; verifying demands both. A
 * parser that fails returns nullopt with a short reason in error.
 */
#include "firmware/Minisign.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "firmware/Base64.h"
#include "platform/crypto/Digests.h"
#include "platform/crypto/Scrypt.h"

namespace {

// Has no closing blank, unlike kTrusted: this comment is merely recognised, while what follows
// kTrusted is taken to the letter as the signed comment.
constexpr std::string_view kUntrusted = "untrusted comment:";
constexpr std::string_view kTrusted = "trusted comment: ";
// minisign's own limit on a comment line.
constexpr std::size_t kCommentMax = 1024;
// Longer than any of the three files can be; a larger text is not one of them.
constexpr std::size_t kFileMax = 4 * kCommentMax;

constexpr std::size_t kPublicKeySize = 2 + 8 + 32;
constexpr std::size_t kSignatureSize = 2 + 8 + 64;
// The offsets used below: signature algorithm 0, key derivation 2, checksum algorithm 4, salt 6,
// operations limit 38, memory limit 46, key number 54, seed 62, public key 94, checksum 126, end
// 158.
constexpr std::size_t kSecretKeySize = 2 + 2 + 2 + 32 + 8 + 8 + 8 + 64 + 32;
constexpr std::size_t kSecretKeyCipherAt = 54;  // key number, secret key and checksum

// The text's lines without their "\n" or "\r\n"; trailing empty lines dropped.
std::vector<std::string_view> Lines(std::string_view text) {
  // The views point into text, which must outlive them. "a\r\nb\n" gives "a" and "b"; empty lines
  // before the last filled one stay and count.
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  while (!lines.empty() && lines.back().empty()) lines.pop_back();
  return lines;
}

bool StartsWith(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

// The text without the UTF-8 byte-order mark an editor on Windows puts first.
std::string_view WithoutByteOrderMark(std::string_view text) {
  constexpr std::string_view kMark = "\xEF\xBB\xBF";
  return StartsWith(text, kMark) ? text.substr(kMark.size()) : text;
}

std::optional<std::vector<std::uint8_t>> Decoded(std::string_view line, std::size_t size,
                                                 std::string& error) {
  std::optional<std::vector<std::uint8_t>> data = Base64Decode(line);
  if (!data) {
    error = "not base64";
    return std::nullopt;
  }
  if (data->size() != size) {
    error = "wrong length";
    return std::nullopt;
  }
  return data;
}

// at + N must not exceed the size of data; the callers have that from the exact length Decoded
// demands.
template <std::size_t N>
std::array<std::uint8_t, N> Take(const std::vector<std::uint8_t>& data, std::size_t at) {
  std::array<std::uint8_t, N> out{};
  std::copy_n(data.begin() + static_cast<std::ptrdiff_t>(at), N, out.begin());
  return out;
}

std::uint64_t LittleEndian64(const std::vector<std::uint8_t>& data, std::size_t at) {
  std::uint64_t value = 0;
  // Starts at the highest byte: 01 02 followed by six zero bytes gives 0x0201, which is 513.
  for (int i = 7; i >= 0; --i) value = (value << 8) | data[at + static_cast<std::size_t>(i)];
  return value;
}

// libsodium's choice of scrypt's N and p for an operations and memory limit
// (r is 8), which minisign's encrypted keys rely on.
bool ScryptParameters(std::uint64_t opsLimit, std::uint64_t memLimit, std::uint64_t& n,
                      std::uint32_t& p) {
  constexpr std::uint64_t r = 8;
  opsLimit = std::max<std::uint64_t>(opsLimit, 32768);
  // The tighter limit decides. With 2^25 operations and 2^30 bytes, memLimit / 32 is 2^25 as well,
  // so the memory side gives maxN = 2^20. The loop then ends at log2 = 20, and (2^25 / 4) / 2^20 =
  // 8, divided by r, makes p 1.
  const std::uint64_t maxN = opsLimit < memLimit / 32 ? opsLimit / (r * 4) : memLimit / (r * 128);
  int log2 = 1;
  while (log2 < 63 && (std::uint64_t{1} << log2) <= maxN / 2) ++log2;
  // The smallest power of two above maxN / 2, and at least 2.
  n = std::uint64_t{1} << log2;
  if (opsLimit < memLimit / 32) {
    p = 1;
  } else {
    // The cap keeps r * p below 2^30, which is scrypt's own bound, and p within 32 bits.
    const std::uint64_t maxRp = std::min<std::uint64_t>((opsLimit / 4) / n, 0x3fffffff);
    p = static_cast<std::uint32_t>(maxRp / r);
  }
  return p > 0;
}

// The message of the global signature: the signature, then the trusted comment.
std::vector<std::uint8_t> CommentMessage(const Ed25519Signature& signature,
                                         std::string_view comment) {
  // Signing and verifying both build the message here, so they cannot disagree on its layout. It
  // ties the comment to this one signature.
  std::vector<std::uint8_t> joined(signature.size() + comment.size());
  std::copy(signature.begin(), signature.end(), joined.begin());
  std::copy(comment.begin(), comment.end(), joined.begin() + signature.size());
  return joined;
}

}  // namespace

std::string KeyIdText(const MinisignKeyId& id) {
  std::string text;
  // Goes backwards because the id is shown as a little-endian number: the bytes 01 to 08 print as
  // 0807060504030201.
  for (auto it = id.rbegin(); it != id.rend(); ++it) {
    char pair[3];
    std::snprintf(pair, sizeof pair, "%02X", *it);
    text += pair;
  }
  return text;
}

std::optional<MinisignPublicKey> ParseMinisignPublicKey(std::string_view text, std::string& error) {
  if (text.size() > kFileMax) {
    error = "too long for a public key";
    return std::nullopt;
  }
  const std::vector<std::string_view> lines = Lines(WithoutByteOrderMark(text));
  // A key may come as a bare base64 line or under its comment line. The count test that follows
  // also refuses an empty text, so lines[keyLine] exists after it.
  std::size_t keyLine = !lines.empty() && StartsWith(lines[0], kUntrusted) ? 1 : 0;
  if (lines.size() != keyLine + 1) {
    error = "not a minisign public key";
    return std::nullopt;
  }
  // The secret key where its public half was meant: said as such, since a
  // secret key given to others is one to replace.
  const std::optional<std::vector<std::uint8_t>> secret = Base64Decode(lines[keyLine]);
  if (secret && secret->size() == kSecretKeySize) {
    error = "a minisign secret key, not a public key (give its public key, the .pub file)";
    return std::nullopt;
  }
  const auto data = Decoded(lines[keyLine], kPublicKeySize, error);
  if (!data) return std::nullopt;
  if ((*data)[0] != 'E' || (*data)[1] != 'd') {
    error = "not an Ed25519 key";
    return std::nullopt;
  }
  return MinisignPublicKey{Take<8>(*data, 2), Take<32>(*data, 10)};
}

std::optional<MinisignSecretKey> ParseMinisignSecretKey(std::string_view text,
                                                        std::string_view password,
                                                        std::string& error) {
  const std::vector<std::string_view> lines = Lines(WithoutByteOrderMark(text));
  if (text.size() > kFileMax || lines.size() != 2 || !StartsWith(lines[0], kUntrusted)) {
    error = "not a minisign secret key";
    return std::nullopt;
  }
  auto data = Decoded(lines[1], kSecretKeySize, error);
  if (!data) return std::nullopt;
  std::vector<std::uint8_t>& d = *data;
  if (d[0] != 'E' || d[1] != 'd' || d[4] != 'B' || d[5] != '2') {
    error = "not an Ed25519 key";
    return std::nullopt;
  }
  // "Sc" stands for scrypt; two zero bytes mean that the key is stored unencrypted.
  const bool encrypted = d[2] == 'S' && d[3] == 'c';
  if (!encrypted && (d[2] != 0 || d[3] != 0)) {
    error = "unknown key encryption";
    return std::nullopt;
  }
  if (encrypted && password.empty()) {
    error = "encrypted: its password is needed";
    return std::nullopt;
  }
  if (encrypted) {
    std::uint64_t n = 0;
    std::uint32_t p = 0;
    std::array<std::uint8_t, kSecretKeySize - kSecretKeyCipherAt> stream{};
    if (!ScryptParameters(LittleEndian64(d, 38), LittleEndian64(d, 46), n, p) ||
        !ScryptDerive(password, std::span(d).subspan(6, 32), n, p, stream)) {
      error = "its encryption parameters are out of range";
      return std::nullopt;
    }
    // Decrypts in place, so the fields from the key number on can be read only after this. A wrong
    // password is not noticed here: it leaves wrong bytes, which the checksum then shows.
    for (std::size_t i = 0; i < stream.size(); ++i) d[kSecretKeyCipherAt + i] ^= stream[i];
  }
  MinisignSecretKey key{Take<8>(d, 54), Take<32>(d, 62), Take<32>(d, 94)};
  std::vector<std::uint8_t> checked(d.begin(), d.begin() + 2);
  // The checksum covers the two algorithm letters and the 72 bytes of key number, seed and public
  // key, but not itself.
  checked.insert(checked.end(), d.begin() + 54, d.begin() + 126);
  const Blake2b256Digest checksum = Blake2b256Of(checked);
  const bool checksumZero =
      std::all_of(d.begin() + 126, d.end(), [](std::uint8_t b) { return b == 0; });
  const bool checksumGood = std::equal(checksum.begin(), checksum.end(), d.begin() + 126);
  // An unencrypted key may carry no checksum; the public half must still match.
  if (!checksumGood && (encrypted || !checksumZero)) {
    error = encrypted ? "wrong password" : "damaged (checksum)";
    return std::nullopt;
  }
  // Compares the stored public half with the one derived from the seed, so the halves match in
  // every key returned, even one that carried no checksum.
  const std::optional<Ed25519PublicKey> derived = Ed25519PublicKeyOf(key.seed);
  if (!derived || *derived != key.publicKey) {
    error = "damaged (its halves do not match)";
    return std::nullopt;
  }
  return key;
}

std::optional<MinisignSignature> ParseMinisignSignature(std::string_view text, std::string& error) {
  const std::vector<std::string_view> lines = Lines(text);
  if (text.size() > kFileMax || lines.size() != 4 || !StartsWith(lines[0], kUntrusted) ||
      !StartsWith(lines[2], kTrusted)) {
    error = "not a minisign signature";
    return std::nullopt;
  }
  const auto data = Decoded(lines[1], kSignatureSize, error);
  if (!data) return std::nullopt;
  const auto global = Decoded(lines[3], 64, error);
  if (!global) return std::nullopt;
  MinisignSignature s;
  if ((*data)[0] != 'E' || ((*data)[1] != 'D' && (*data)[1] != 'd')) {
    error = "not an Ed25519 signature";
    return std::nullopt;
  }
  // 'D' marks a signature over the BLAKE2b-512 hash of the data, 'd' one over the data itself.
  // MinisignVerify chooses by this flag.
  s.prehashed = (*data)[1] == 'D';
  s.id = Take<8>(*data, 2);
  s.signature = Take<64>(*data, 10);
  // A copy, since the lines are views of the caller's text. MinisignVerify puts it into the signed
  // message byte for byte.
  s.trustedComment = std::string(lines[2].substr(kTrusted.size()));
  s.globalSignature = Take<64>(*global, 0);
  return s;
}

bool MinisignVerify(const MinisignPublicKey& key, const MinisignSignature& signature,
                    std::span<const std::uint8_t> data) {
  if (key.id != signature.id) return false;
  // Must live as long as signedBytes, which may view it. The data is hashed only when the
  // signature calls for it.
  const Blake2b512Digest prehash = signature.prehashed ? Blake2b512Of(data) : Blake2b512Digest{};
  const std::span<const std::uint8_t> signedBytes =
      signature.prehashed ? std::span<const std::uint8_t>(prehash) : data;
  if (!Ed25519Verify(key.key, signedBytes, signature.signature)) return false;
  return Ed25519Verify(key.key, CommentMessage(signature.signature, signature.trustedComment),
                       signature.globalSignature);
}

std::optional<std::string> MinisignSign(const MinisignSecretKey& key,
                                        std::span<const std::uint8_t> data,
                                        std::string_view trustedComment) {
  // A line break in the comment would spoil the four-line form that ParseMinisignSignature
  // demands.
  if (trustedComment.find_first_of("\r\n") != std::string_view::npos ||
      trustedComment.size() > kCommentMax) {
    return std::nullopt;
  }
  // New signatures are made over the hash, hence the 'D' in the line built below.
  const std::optional<Ed25519Signature> signature = Ed25519Sign(key.seed, Blake2b512Of(data));
  if (!signature) return std::nullopt;
  const std::optional<Ed25519Signature> global =
      Ed25519Sign(key.seed, CommentMessage(*signature, trustedComment));
  if (!global) return std::nullopt;
  std::vector<std::uint8_t> line = {'E', 'D'};
  line.insert(line.end(), key.id.begin(), key.id.end());
  line.insert(line.end(), signature->begin(), signature->end());
  return "untrusted comment: signature from minisign secret key " + KeyIdText(key.id) + "\n" +
         Base64Encode(line) + "\n" + std::string(kTrusted) + std::string(trustedComment) + "\n" +
         Base64Encode(*global) + "\n";
}

std::string MinisignPublicKeyFile(const MinisignPublicKey& key) {
  // Gives the 42 bytes in the order ParseMinisignPublicKey takes them: letters, key number at 2,
  // key at 10.
  std::vector<std::uint8_t> line = {'E', 'd'};
  line.insert(line.end(), key.id.begin(), key.id.end());
  line.insert(line.end(), key.key.begin(), key.key.end());
  return "untrusted comment: minisign public key " + KeyIdText(key.id) + "\n" + Base64Encode(line) +
         "\n";
}
