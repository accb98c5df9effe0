// The checksums are those `sha256sum` prints: the published test messages
// (one whose length spills into a second block, one of many blocks), a text
// holding a NUL, and files.
#include "checksum.h"

#include <gtest/gtest.h>

#include <cerrno>

#include "child.h"

TEST(Checksum, TextsGiveTheStandardDigests) {
    struct checksum_case {
        std::string text;
        const char* hex;
    };
    const checksum_case cases[] = {
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        // 56 bytes: the length no longer fits in the first block.
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
        // A text with a NUL in it is taken whole.
        {std::string("a\0b", 3), "59b271ae1bbcb1d31d41929817f4b16fb439eb4f31520b5ad1d5ce98920a7138"},
    };
    for (const checksum_case& c : cases) {
        SCOPED_TRACE(c.text.substr(0, 60));
        EXPECT_EQ(text_sha256(c.text), c.hex);
    }
}

TEST(Checksum, FilesGiveTheDigestOfTheirBytesAndRefuseWhatCannotBeRead) {
    scratch_dir dir;
    write_file(dir / "abc", "abc");
    std::string hex;
    ASSERT_TRUE(file_sha256(dir / "abc", &hex));
    EXPECT_EQ(hex, text_sha256("abc"));

    hex = "unchanged";
    errno = 0;
    EXPECT_FALSE(file_sha256(dir / "missing", &hex));
    EXPECT_EQ(errno, ENOENT);
    EXPECT_EQ(hex, "unchanged");
}
