// The device cipher, gzip in memory, the running CRC and the language-text formatter, checked
// against outside tools where one exists (openssl enc, gzip -t, zlib's CRC-32).
#include <gtest/gtest.h>
#include <openssl/sha.h>
#include <zlib.h>

#include <cstdio>
#include <string>

#include "gui/device/device.h"
#include "gui/device/device_cipher.h"
#include "gui/device/device_test_fixture.h"
#include "gui/device/gzip_memory.h"
#include "gui/device/text_format.h"

namespace wmx::gui::testing {
namespace {

std::string hex(std::span<const uint8_t> bytes) {
  std::string text;
  char buf[3];
  for (uint8_t b : bytes) {
    std::snprintf(buf, sizeof(buf), "%02x", b);
    text += buf;
  }
  return text;
}

// Runs `command` with `input` on its standard input (through a file) and returns its output.
std::vector<uint8_t> run(const std::string& command, const std::vector<uint8_t>& input,
                         const TempDir& dir) {
  std::string in = dir.path() + "/in.bin";
  std::string out = dir.path() + "/out.bin";
  writeFile(in, input);
  int rc = std::system((command + " < " + in + " > " + out).c_str());
  EXPECT_EQ(rc, 0) << command;
  return readFile(out);
}

// The stored images' vector when the setting names none ("WmxStoredImageIV"): the one the
// service and the emulated modem use.
constexpr char kStoredImageVector[] = "576d7853746f726564496d6167654956";

TEST(DeviceCipher, EachBlockIsAes192CbcOfOneBlockWithTheVector) {
  TempDir dir;
  const MacAddress mac = {0x00, 0x1E, 0x42, 0x0A, 0x0B, 0x0C};
  uint8_t digest[SHA_DIGEST_LENGTH];
  SHA1(mac.data(), mac.size(), digest);
  std::vector<uint8_t> key(digest, digest + SHA_DIGEST_LENGTH);
  key.resize(24, 0);
  const std::vector<uint8_t> plain = pattern(40);
  DeviceCipher cipher(mac);
  const std::vector<uint8_t> enciphered = cipher.encipher(plain);
  ASSERT_EQ(enciphered.size(), 48u);
  std::vector<uint8_t> padded = plain;
  padded.resize(48, 0);
  for (size_t block = 0; block < 48; block += 16) {
    std::vector<uint8_t> one(padded.begin() + static_cast<long>(block),
                             padded.begin() + static_cast<long>(block + 16));
    std::vector<uint8_t> expected = run(
        "openssl enc -aes-192-cbc -nopad -K " + hex(key) + " -iv " + kStoredImageVector, one, dir);
    EXPECT_EQ(std::vector<uint8_t>(enciphered.begin() + static_cast<long>(block),
                                   enciphered.begin() + static_cast<long>(block + 16)),
              expected)
        << block;
  }
  EXPECT_EQ(cipher.decipher(enciphered), padded);
  EXPECT_FALSE(cipher.decipher(std::vector<uint8_t>(15)));
  EXPECT_NE(DeviceCipher({1, 2, 3, 4, 5, 6}).decipher(enciphered), padded);
}

TEST(DeviceCipher, CredentialTextCarriesAnyByte) {
  const std::vector<uint8_t> bytes = {0x00, 0x0A, 0x0D, 0xFF, 0x3D, 0x3B};
  EXPECT_EQ(credentialText(bytes), "000A0DFF3D3B");
  EXPECT_EQ(parseCredentialText("000a0dFF3D3B"), bytes);
  EXPECT_FALSE(parseCredentialText("ABC"));
  EXPECT_FALSE(parseCredentialText("0G"));
}

TEST(GzipMemory, CompressesToRealGzipAndBoundsTheInflate) {
  TempDir dir;
  const std::vector<uint8_t> data(5000, 'a');
  std::optional<std::vector<uint8_t>> gz = gzipCompress(data);
  ASSERT_TRUE(gz);
  writeFile(dir.path() + "/x.gz", *gz);
  EXPECT_EQ(std::system(("gzip -t " + dir.path() + "/x.gz").c_str()), 0);
  EXPECT_EQ(gzipInflate(*gz, 5000), data);
  EXPECT_FALSE(gzipInflate(*gz, 4999));
  EXPECT_FALSE(gzipInflate(std::span<const uint8_t>(*gz).first(gz->size() - 4), 5000));
  EXPECT_FALSE(gzipInflate(data, 5000));
}

TEST(RunningCrc, IsZlibCrc32PresetToOnesAndInverted) {
  const std::vector<uint8_t> data = pattern(3000);
  uint32_t crc = crc32Update(0, std::span<const uint8_t>(data).first(1000));
  crc = crc32Update(crc, std::span<const uint8_t>(data).subspan(1000));
  EXPECT_EQ(crc, ~static_cast<uint32_t>(
                     crc32(0xFFFFFFFFul, data.data(), static_cast<uInt>(data.size()))));
  EXPECT_EQ(crc32Update(0, {}), 0u);
}

TEST(FormatText, PlaceholdersTakeValuesInOrderAndNeverReadMore) {
  EXPECT_EQ(formatText(" (max %d bytes)", {"4088"}), " (max 4088 bytes)");
  EXPECT_EQ(formatText("%s: %s", {"a.pem", "No such file"}), "a.pem: No such file");
  EXPECT_EQ(formatText("%s %s %n %x 100%%", {"one"}), "one %s %n %x 100%");
  EXPECT_EQ(formatText("%", {"x"}), "%");
}

}  // namespace
}  // namespace wmx::gui::testing
