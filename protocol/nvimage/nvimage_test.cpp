// The stored-image codec checked against outside tools: every enciphered block against
// `openssl enc -aes-192-cbc -nopad` with the key from `openssl dgst -sha1`, every compressed
// payload against `gzip -d`, and images made by those tools read back by the decoder.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "protocol/dm/tree_format.h"
#include "protocol/nvimage/cipher.h"
#include "protocol/nvimage/default_tree.h"
#include "protocol/nvimage/eap_params.h"
#include "protocol/nvimage/gzip.h"
#include "protocol/nvimage/stored_image.h"

namespace wmx::protocol::nvimage {
namespace {

namespace fs = std::filesystem;

constexpr MacAddress kMac = {0x00, 0x1E, 0x42, 0x12, 0x34, 0x56};

Bytes text(std::string_view s) { return Bytes(s.begin(), s.end()); }

Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

Bytes be32(uint32_t v) {
  return {static_cast<uint8_t>(v >> 24), static_cast<uint8_t>(v >> 16),
          static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v)};
}

// Bytes no compressor shrinks.
Bytes noise(size_t n, uint32_t seed) {
  Bytes out(n);
  for (uint8_t& b : out) {
    seed = seed * 1103515245u + 12345u;
    b = static_cast<uint8_t>(seed >> 16);
  }
  return out;
}

std::string hex(std::span<const uint8_t> bytes) {
  std::string out;
  char buf[3];
  for (uint8_t b : bytes) {
    std::snprintf(buf, sizeof(buf), "%02x", b);
    out += buf;
  }
  return out;
}

Bytes padded(Bytes plain) {
  plain.resize(roundUpToBlock(plain.size()));
  return plain;
}

// A scratch folder for the outside tools, removed at the end of the test.
class Scratch {
 public:
  Scratch() {
    std::string pattern = (fs::temp_directory_path() / "nvimage_test.XXXXXX").string();
    dir_ = ::mkdtemp(pattern.data()) ? pattern : "";
  }
  ~Scratch() {
    std::error_code ignored;
    if (!dir_.empty()) fs::remove_all(dir_, ignored);
  }
  fs::path path(const std::string& name) const { return fs::path(dir_) / name; }

  void write(const std::string& name, std::span<const uint8_t> data) const {
    std::ofstream(path(name), std::ios::binary)
        .write(reinterpret_cast<const char*>(data.data()),
               static_cast<std::streamsize>(data.size()));
  }
  Bytes read(const std::string& name) const {
    std::ifstream in(path(name), std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
  }
  // Runs `command` with the scratch folder as its working folder; its exit status.
  int run(const std::string& command) const {
    const int status = std::system(("cd '" + dir_ + "' && " + command).c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

 private:
  std::string dir_;
};

// The key as openssl derives it: SHA-1 of the address, then four zero bytes.
Bytes opensslKey(const Scratch& s, const MacAddress& mac) {
  s.write("mac", mac);
  EXPECT_EQ(s.run("openssl dgst -sha1 -binary mac > key"), 0);
  return cat({s.read("key"), Bytes(4, 0)});
}

// Each 16-byte block of `data` through its own `openssl enc -aes-192-cbc -nopad` run.
Bytes opensslBlocks(const Scratch& s, std::span<const uint8_t> key, const ImageIv& iv,
                    std::span<const uint8_t> data, bool decrypt) {
  EXPECT_EQ(data.size() % kCipherBlock, 0u);
  const size_t blocks = data.size() / kCipherBlock;
  for (size_t i = 0; i < blocks; ++i) {
    s.write("in." + std::to_string(i), data.subspan(i * kCipherBlock, kCipherBlock));
  }
  const std::string command = "for i in $(seq 0 " + std::to_string(blocks - 1) +
                              "); do openssl enc " + (decrypt ? "-d " : "") +
                              "-aes-192-cbc -nopad -K " + hex(key) + " -iv " + hex(iv) +
                              " -in in.$i -out out.$i || exit 1; done";
  EXPECT_EQ(s.run(command), 0);
  Bytes out;
  for (size_t i = 0; i < blocks; ++i) {
    Bytes block = s.read("out." + std::to_string(i));
    EXPECT_EQ(block.size(), kCipherBlock) << "block " << i;
    out.insert(out.end(), block.begin(), block.end());
  }
  return out;
}

// What `gzip -dc` makes of `data`, or std::nullopt when it refuses it.
std::optional<Bytes> gunzip(const Scratch& s, std::span<const uint8_t> data) {
  s.write("payload.gz", data);
  if (s.run("gzip -dc payload.gz > payload") != 0) return std::nullopt;
  return s.read("payload");
}

TEST(ImageCipherTest, EveryBlockEqualsOpensslWithTheKeyFromTheAddress) {
  const ImageIv counting = *parseImageIv("000102030405060708090A0B0C0D0E0F");
  const Bytes block = text("sixteen bytes..!");
  struct Case {
    const char* name;
    MacAddress mac;
    ImageIv iv;
    Bytes plain;
  };
  const Case cases[] = {
      {"one block, default vector", kMac, kDefaultImageIv, block},
      {"partial last block is zero-padded", kMac, kDefaultImageIv, text("seventeen bytes!!")},
      {"three blocks, another vector", {0x02, 0, 0, 0, 0, 1}, counting, noise(48, 7)},
      {"equal blocks encipher equally: no chaining between blocks", kMac, kDefaultImageIv,
       cat({block, block})},
  };
  Scratch s;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ImageCipher cipher(c.mac, c.iv);
    const Bytes key = opensslKey(s, c.mac);
    EXPECT_EQ(hex(cipher.key()), hex(key));
    const Bytes expected = opensslBlocks(s, key, c.iv, padded(c.plain), false);
    const Bytes ours = encipher(cipher, c.plain);
    EXPECT_EQ(hex(ours), hex(expected));
    Bytes back(ours.size());
    ASSERT_EQ(DecryptData(cipher, ours, back), 0);
    EXPECT_EQ(back, padded(c.plain));
  }
  // The last row shows the blocks are not chained.
  const Bytes twice = encipher(ImageCipher(kMac, kDefaultImageIv), cat({block, block}));
  EXPECT_TRUE(std::equal(twice.begin(), twice.begin() + 16, twice.begin() + 16));
}

TEST(ImageCipherTest, TooSmallOutputIsRefusedAndLeftUntouched) {
  const ImageCipher cipher(kMac, kDefaultImageIv);
  struct Case {
    const char* name;
    size_t input;
    size_t output;
    int result;
  };
  const Case cases[] = {
      {"one byte short", 32, 31, -1},
      {"partial block needs the whole block", 17, 17, -1},
      {"exact", 32, 32, 0},
      {"room to spare is cleared", 16, 40, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes out(c.output, 0xAA);
    EXPECT_EQ(DecryptData(cipher, noise(c.input, 1), out), c.result);
    if (c.result != 0) {
      EXPECT_EQ(out, Bytes(c.output, 0xAA));
    } else {
      EXPECT_TRUE(std::all_of(out.begin() + static_cast<long>(roundUpToBlock(c.input)), out.end(),
                              [](uint8_t b) { return b == 0; }));
    }
    Bytes enciphered(c.output, 0xAA);
    EXPECT_EQ(EncryptData(cipher, noise(c.input, 1), enciphered),
              c.result == 0 ? static_cast<int>(roundUpToBlock(c.input)) : -1);
    if (c.result != 0) {
      EXPECT_EQ(enciphered, Bytes(c.output, 0xAA));
    }
  }
}

TEST(ImageCipherTest, VectorSettingText) {
  EXPECT_EQ(parseImageIv("576d7853746f726564496d6167654956"), kDefaultImageIv);
  EXPECT_EQ(parseImageIv("576D7853746F726564496D6167654956"), kDefaultImageIv);
  for (const char* bad :
       {"", "576d7853746f726564496d616765495", "576d7853746f726564496d61676549566",
        "576d7853746f726564496d61676549zz", " 76d7853746f726564496d6167654956"}) {
    EXPECT_FALSE(parseImageIv(bad)) << bad;
  }
}

TEST(GzipTest, CompressedDataPassesGzip) {
  Scratch s;
  for (const Bytes& data : {text("<MgmtTree/>"), noise(100000, 3), Bytes(131072, 'x')}) {
    SCOPED_TRACE(data.size());
    std::optional<Bytes> packed = compress(data, data.size() + 1024);
    ASSERT_TRUE(packed);
    EXPECT_EQ(gunzip(s, *packed), data);
  }
}

TEST(GzipTest, CompressedFormThatDoesNotFitIsAFailureNotACutStream) {
  const Bytes data = noise(2000, 9);
  const int needed = static_cast<int>(compress(data, 4096)->size());
  Bytes out(static_cast<size_t>(needed) - 1, 0xAA);
  EXPECT_EQ(CompressData(data, out), -1);
  EXPECT_EQ(out, Bytes(out.size(), 0));
  Bytes exact(static_cast<size_t>(needed));
  EXPECT_EQ(CompressData(data, exact), needed);
}

TEST(GzipTest, DecompressesWhatGzipMakesWithinTheCap) {
  Scratch s;
  const Bytes first = text("first member\n");
  const Bytes second = noise(3000, 5);
  s.write("a", first);
  s.write("b", second);
  ASSERT_EQ(s.run("gzip -c a > a.gz && gzip -9 -c b > b.gz && cat a.gz b.gz > ab.gz"), 0);
  const Bytes a = s.read("a.gz");
  const Bytes ab = s.read("ab.gz");
  const Bytes both = cat({first, second});
  struct Case {
    const char* name;
    Bytes input;
    size_t cap;
    std::optional<Bytes> content;
  };
  const Case cases[] = {
      {"gzip file with its name", a, 100, first},
      {"two members back to back", ab, both.size(), both},
      {"content one byte over the cap", ab, both.size() - 1, std::nullopt},
      {"content exactly the cap", a, first.size(), first},
      {"cut short", Bytes(a.begin(), a.end() - 1), 100, std::nullopt},
      {"other bytes after the member", cat({a, text("xyz")}), 100, std::nullopt},
      {"damaged check value", cat({Bytes(a.begin(), a.end() - 8), Bytes(8, 0)}), 100, std::nullopt},
      {"not gzip", text("<?xml version=\"1.0\"?>"), 100, std::nullopt},
      {"nothing", {}, 100, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(decompress(c.input, c.cap), c.content);
  }
}

TEST(StoredImageTest, WrittenTreeIsLengthGzipPaddingEncipheredAsOpensslDoes) {
  Scratch s;
  const ImageIv iv = *parseImageIv("0f0e0d0c0b0a09080706050403020100");
  const ImageCipher cipher(kMac, iv);
  const Bytes tree(defaultTreeXml().begin(), defaultTreeXml().end());
  const StoredImage written = encodeStoredImage(kImageTree, cipher, tree);
  ASSERT_EQ(written.error, ImageError::kNone);
  ASSERT_EQ(written.stored.size() % kCipherBlock, 0u);
  const Bytes plain = opensslBlocks(s, opensslKey(s, kMac), iv, written.stored, true);
  ASSERT_EQ(plain.size(), written.stored.size());
  const uint32_t length =
      static_cast<uint32_t>(plain[0]) << 24 | plain[1] << 16 | plain[2] << 8 | plain[3];
  EXPECT_EQ(length, written.payload_length);
  EXPECT_LE(length, kMaxTreePayload);
  EXPECT_EQ(plain.size(), roundUpToBlock(length + 4));
  EXPECT_TRUE(
      std::all_of(plain.begin() + 4 + length, plain.end(), [](uint8_t b) { return b == 0; }));
  EXPECT_EQ(gunzip(s, std::span(plain).subspan(4, length)), tree);

  const DecodedImage read = decodeStoredImage(kImageTree, cipher, written.stored);
  EXPECT_EQ(read.error, ImageError::kNone);
  EXPECT_EQ(read.form, StoredForm::kEnciphered);
  EXPECT_EQ(read.content, tree);
  // Another modem's key does not read it as a container.
  const ImageCipher other(MacAddress{0x00, 0x1E, 0x42, 0x12, 0x34, 0x57}, iv);
  EXPECT_NE(decodeStoredImage(kImageTree, other, written.stored).form, StoredForm::kEnciphered);
}

TEST(StoredImageTest, ReadsImagesMadeWithGzipAndOpenssl) {
  Scratch s;
  const Bytes key = opensslKey(s, kMac);
  const ImageCipher cipher(kMac, kDefaultImageIv);
  const Bytes cert = text("-----BEGIN CERTIFICATE-----\nMIIB...\n-----END CERTIFICATE-----\n");
  Bytes bundle;
  while (bundle.size() < 15000) bundle = cat({bundle, cert});
  const Bytes items = *encodeEapParams({"anonymous@realm", "key-secret", "user@realm", "pw"});
  struct Case {
    const char* name;
    uint16_t type;
    Bytes content;
    bool gzip;
  };
  const Case cases[] = {
      {"device certificate", CERT_TYPE_DEVICE, cert, true},
      {"large certificate: content past 8192, payload within", CERT_TYPE_CRT_LARGE, bundle, true},
      {"tree", kImageTree, text("<?xml version=\"1.0\"?><MgmtTree/>"), true},
      {"EAP parameters", kImageEapParams, items, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes payload = c.content;
    if (c.gzip) {
      s.write("content", c.content);
      ASSERT_EQ(s.run("gzip -c content > content.gz"), 0);
      payload = s.read("content.gz");
    }
    const Bytes plain = padded(cat({be32(static_cast<uint32_t>(payload.size())), payload}));
    const Bytes stored = opensslBlocks(s, key, kDefaultImageIv, plain, false);
    const DecodedImage read = decodeStoredImage(c.type, cipher, stored);
    EXPECT_EQ(read.error, ImageError::kNone) << imageErrorName(read.error);
    EXPECT_EQ(read.form, StoredForm::kEnciphered);
    EXPECT_EQ(read.content, c.content);
  }
}

TEST(StoredImageTest, ReadingRulesPerType) {
  const ImageCipher cipher(kMac, kDefaultImageIv);
  // An enciphered container with L and payload as given (the cipher itself is checked above).
  auto container = [&](uint32_t length, const Bytes& payload) {
    return encipher(cipher, cat({be32(length), payload}));
  };
  auto gz = [](const Bytes& b) { return *compress(b, b.size() + 1024); };
  const Bytes tree = text("<?xml version=\"1.0\"?><MgmtTree xmlns=\"syncml:dmddf\"/>");
  const Bytes plain_tree = text("<?xml version=\"1.0\"?>\n<MgmtTree>plain</MgmtTree>\n");
  const Bytes cert = text("certificate");
  const Bytes junk = noise(4097, 11);
  struct Case {
    const char* name;
    uint16_t type;
    Bytes stored;
    ImageError error;
    StoredForm form = StoredForm::kEnciphered;
    Bytes content = {};
  };
  const Case cases[] = {
      {"tree under 6 bytes", kImageTree, text("<?xml"), ImageError::kTooShort},
      {"tree beginning with <Mgmt", kImageTree, text("<MgmtTree>x</MgmtTree>"),
       ImageError::kOldStyleTree},
      {"plain text tree is returned as stored", kImageTree, plain_tree, ImageError::kNone,
       StoredForm::kPlainText, plain_tree},
      {"plain text tree over the text limit", kImageTree, Bytes(kMaxTreeText + 1, 'x'),
       ImageError::kTooLarge},
      {"enciphered gzip tree", kImageTree,
       container(static_cast<uint32_t>(gz(tree).size()), gz(tree)), ImageError::kNone,
       StoredForm::kEnciphered, tree},
      {"tree L above 4096", kImageTree, container(4097, junk), ImageError::kBadLength},
      {"tree L of 0", kImageTree, container(0, Bytes(12, 0)), ImageError::kBadLength},
      {"tree payload that is not gzip", kImageTree,
       container(100, Bytes(junk.begin(), junk.begin() + 100)), ImageError::kDecompress},
      {"tree of exactly the text limit", kImageTree,
       container(static_cast<uint32_t>(gz(Bytes(kMaxTreeText, 'a')).size()),
                 gz(Bytes(kMaxTreeText, 'a'))),
       ImageError::kNone, StoredForm::kEnciphered, Bytes(kMaxTreeText, 'a')},
      {"tree one byte over the text limit", kImageTree,
       container(static_cast<uint32_t>(gz(Bytes(kMaxTreeText + 1, 'a')).size()),
                 gz(Bytes(kMaxTreeText + 1, 'a'))),
       ImageError::kDecompress},
      {"certificate", CERT_TYPE_CRT1, container(static_cast<uint32_t>(gz(cert).size()), gz(cert)),
       ImageError::kNone, StoredForm::kEnciphered, cert},
      {"certificate not in whole blocks", CERT_TYPE_CRT0, Bytes(33, 1), ImageError::kNotBlocks},
      {"certificate L above 8192", CERT_TYPE_CRT_LARGE, container(8193, noise(8193, 2)),
       ImageError::kBadLength},
      {"certificate L negative", CERT_TYPE_CRT2, container(0x80000000, Bytes(12, 0)),
       ImageError::kBadLength},
      {"certificate L past the stored bytes", CERT_TYPE_DEVICE, container(100, Bytes(28, 0)),
       ImageError::kBadLength},
      {"certificate content over 20480", CERT_TYPE_CRT_LARGE,
       container(static_cast<uint32_t>(gz(Bytes(kMaxCertContent + 1, 'c')).size()),
                 gz(Bytes(kMaxCertContent + 1, 'c'))),
       ImageError::kDecompress},
      {"EAP parameters", kImageEapParams, container(3, text("abc")), ImageError::kNone,
       StoredForm::kEnciphered, text("abc")},
      {"EAP parameters L of 1025", kImageEapParams, container(1025, noise(1025, 3)),
       ImageError::kBadLength},
      {"nothing stored", CERT_TYPE_DEVICE, {}, ImageError::kEmpty},
      {"unknown type", 0x0107, Bytes(16, 0), ImageError::kUnknownType},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const DecodedImage read = decodeStoredImage(c.type, cipher, c.stored);
    EXPECT_EQ(read.error, c.error) << imageErrorName(read.error);
    if (c.error == ImageError::kNone) {
      EXPECT_EQ(read.form, c.form);
      EXPECT_EQ(read.content, c.content);
    } else {
      EXPECT_TRUE(read.content.empty());
    }
  }
}

TEST(StoredImageTest, WritingRefusesWhatReadingWouldNot) {
  const ImageCipher cipher(kMac, kDefaultImageIv);
  struct Case {
    const char* name;
    uint16_t type;
    Bytes content;
    ImageError error;
  };
  const Case cases[] = {
      {"unknown type", 0x00FF, text("x"), ImageError::kUnknownType},
      {"empty tree", kImageTree, {}, ImageError::kEmpty},
      {"tree compressing past 4096", kImageTree, noise(4200, 8), ImageError::kTooLarge},
      {"text of 131073 bytes, however small its gzip form", kImageTree,
       Bytes(kMaxTreeText + 1, 'a'), ImageError::kTooLarge},
      {"text of 131072 bytes", kImageTree, Bytes(kMaxTreeText, 'a'), ImageError::kNone},
      {"short tree: the gzip form is longer than the text", kImageTree, text("<a/>"),
       ImageError::kNone},
      {"certificate whose stored form passes 4096", CERT_TYPE_DEVICE, noise(4080, 9),
       ImageError::kTooLarge},
      {"the same in the large certificate", CERT_TYPE_CRT_LARGE, noise(4080, 9), ImageError::kNone},
      {"EAP parameters of 1024 bytes", kImageEapParams, noise(1024, 1), ImageError::kNone},
      {"EAP parameters of 1025 bytes", kImageEapParams, noise(1025, 1), ImageError::kTooLarge},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const StoredImage written = encodeStoredImage(c.type, cipher, c.content);
    EXPECT_EQ(written.error, c.error) << imageErrorName(written.error);
    if (c.error != ImageError::kNone) {
      EXPECT_TRUE(written.stored.empty());
      continue;
    }
    const DecodedImage read = decodeStoredImage(c.type, cipher, written.stored);
    EXPECT_EQ(read.error, ImageError::kNone);
    EXPECT_EQ(read.content, c.content);
    const ImageRules* rules = findImageRules(c.type);
    if (rules->upload_size != 0) {
      EXPECT_LE(written.stored.size(), rules->upload_size);
    }
  }
  EXPECT_TRUE(treePayloadFits(kMaxTreePayload));
  EXPECT_FALSE(treePayloadFits(kMaxTreePayload + 1));
  EXPECT_FALSE(treePayloadFits(0));
}

std::string childValue(const dm::TreeNode& root, const std::vector<std::string>& path) {
  const dm::TreeNode* node = &root;
  for (const std::string& name : path) {
    auto it = std::find_if(node->children.begin(), node->children.end(),
                           [&](const dm::TreeNode& n) { return n.name == name; });
    if (it == node->children.end()) return "<missing " + name + ">";
    node = &*it;
  }
  return node->value;
}

TEST(DefaultTreeTest, EmbeddedByteForByteAndReadableAsATree) {
  std::ifstream file(fs::path(WMX_NVIMAGE_DIR) / "default_tree.xml", std::ios::binary);
  const std::string on_disk{std::istreambuf_iterator<char>(file), {}};
  ASSERT_FALSE(on_disk.empty());
  EXPECT_EQ(defaultTreeXml(), on_disk);
  // The device-management client's tests start from the same tree.
  std::ifstream dm_file(fs::path(WMX_DM_TESTDATA_DIR) / "default_tree.xml", std::ios::binary);
  EXPECT_EQ(defaultTreeXml(), std::string(std::istreambuf_iterator<char>(dm_file), {}));

  std::string error;
  const auto bytes =
      std::span(reinterpret_cast<const uint8_t*>(defaultTreeXml().data()), defaultTreeXml().size());
  std::optional<dm::TreeNode> root = dm::parseTree(bytes, &error);
  ASSERT_TRUE(root) << error;
  EXPECT_EQ(root->name, ".");
  EXPECT_EQ(childValue(*root, {"DevInfo", "Mod"}), "Halvor WiMAX Network Adapter");
  EXPECT_EQ(childValue(*root, {"DevInfo", "Lang"}), "ja");
  EXPECT_EQ(
      childValue(*root, {"WiMAX", "DevCap", "UpdateMethods", "ClientInitiated", "PollingInterval"}),
      "1");
  EXPECT_EQ(childValue(*root, {"WiMAXSupp", "Operator", "orsac", "NetworkParameters", "ChannelPlan",
                               "Entries", "2", "FirstFreq"}),
            "2600000");
  // It fits the store.
  EXPECT_EQ(encodeStoredImage(kImageTree, ImageCipher(kMac, kDefaultImageIv), bytes).error,
            ImageError::kNone);
}

TEST(EapParamsTest, ItemsInAndOut) {
  const EapParams params{"anonymous@realm", "", "user@realm", std::string(255, 'p')};
  const Bytes encoded = *encodeEapParams(params);
  EXPECT_EQ(Bytes(encoded.begin(), encoded.begin() + 18),
            cat({Bytes{1, 0, 15}, text("anonymous@realm")}));
  EXPECT_EQ(decodeEapParams(encoded), params);
  EXPECT_FALSE(encodeEapParams({"", "", "", std::string(256, 'p')}));

  struct Case {
    const char* name;
    Bytes payload;
    EapParamsError error;
  };
  const Case cases[] = {
      {"nothing", {}, EapParamsError::kNone},
      {"one item, later tag replaces earlier", cat({Bytes{3, 0, 1, 'a', 3, 0, 1, 'b'}}),
       EapParamsError::kNone},
      {"unknown tag", Bytes{5, 0, 0}, EapParamsError::kUnknownTag},
      {"cut head", Bytes{1, 0}, EapParamsError::kTruncated},
      {"value past the end", Bytes{1, 0, 4, 'a', 'b'}, EapParamsError::kTruncated},
      {"value over 255", cat({Bytes{2, 1, 0}, Bytes(256, 'x')}), EapParamsError::kTooLong},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EapParamsError error = EapParamsError::kTruncated;
    const std::optional<EapParams> read = decodeEapParams(c.payload, &error);
    EXPECT_EQ(error, c.error);
    EXPECT_EQ(read.has_value(), c.error == EapParamsError::kNone);
  }
  EXPECT_EQ(decodeEapParams(Bytes{3, 0, 1, 'a', 3, 0, 1, 'b'})->inner_nai, "b");
}

}  // namespace
}  // namespace wmx::protocol::nvimage
