// Buffered reading and writing: positions across buffer refills and direct large reads,
// short reads at the end, byte orders, and the writer's sticky failure.

#include "imaging/ByteReader.h"
#include "imaging/KitStream.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <numeric>
#include <vector>

namespace
{

// Seven times the position alone would repeat every 256 bytes. Adding the high part makes bytes
// 256 apart differ (0 at position 0, 1 at 256), so a read from the wrong block is noticed.
std::vector<std::uint8_t> Counting(std::size_t n)
{
    std::vector<std::uint8_t> bytes(n);
    for (std::size_t i = 0; i < n; ++i)
        bytes[i] = static_cast<std::uint8_t>(i * 7 + (i >> 8));
    return bytes;
}

TEST(ByteReader, MixedReadsKeepPositionAcrossRefillsAndDirectReads)
{
    // Larger than two buffers, so reads cross refills and one large read bypasses the buffer.
    const std::vector<std::uint8_t> data = Counting(300000);
    CKitMemoryStream in(data);
    CByteReader reader(in);
    EXPECT_EQ(reader.Remaining(), data.size());

    std::size_t nPos = 0;
    // A single Get follows each read. The first two rounds end at 6, so the read of 65530 stops
    // exactly at 65536 and the next Get takes the byte there. All rounds together use 235561
    // bytes, which leaves the end of the data out of play.
    const std::size_t aSizes[] = {1, 3, 65530, 10, 100000, 7, 70000, 2};
    std::vector<std::uint8_t> got;
    for (std::size_t n : aSizes) {
        got.resize(n);
        ASSERT_TRUE(reader.Read(got.data(), n)) << n;
        ASSERT_TRUE(std::equal(got.begin(), got.end(), data.begin() + static_cast<long>(nPos)))
            << "read of " << n << " at " << nPos;
        nPos += n;
        // Tell must report what the caller has consumed, not how far the reader has fetched ahead
        // in the stream.
        ASSERT_EQ(reader.Tell(), nPos);
        ASSERT_EQ(reader.Remaining(), data.size() - nPos);
        ASSERT_EQ(reader.Get(), data[nPos]);
        ++nPos;
    }

    // Seeking back inside and outside the buffer.
    for (std::uint64_t nTo : {299990ull, 5ull, 200000ull, 65536ull}) {
        ASSERT_TRUE(reader.Seek(nTo));
        EXPECT_EQ(reader.Tell(), nTo);
        EXPECT_EQ(reader.Get(), data[nTo]);
    }
    EXPECT_TRUE(reader.Skip(1000));
    EXPECT_EQ(reader.Tell(), 65537u + 1000u);
    EXPECT_FALSE(reader.Seek(data.size() + 1));
}

TEST(ByteReader, EndOfStreamIsReportedNotReadPast)
{
    const std::vector<std::uint8_t> data = {1, 2, 3, 4, 5};
    CKitMemoryStream in(data);
    CByteReader reader(in);
    std::uint8_t out[8] = {};
    EXPECT_FALSE(reader.Read(out, 8));
    // The failed read has used up all five bytes, so the reads that follow start at the end of the
    // stream.
    EXPECT_EQ(out[4], 5) << "a short read still copies what arrived";
    EXPECT_EQ(reader.Get(), -1);
    std::uint16_t v16 = 0;
    EXPECT_FALSE(reader.U16LE(v16));

    // One byte is left here, too few for a 32-bit value.
    ASSERT_TRUE(reader.Seek(4));
    std::uint32_t v32 = 0;
    EXPECT_FALSE(reader.U32BE(v32));
    // Seeking to exactly the size is allowed, while one byte further is refused.
    EXPECT_TRUE(reader.Seek(5));
    EXPECT_EQ(reader.Remaining(), 0u);
    EXPECT_FALSE(reader.Skip(1));

    CKitMemoryStream empty(std::span<const std::uint8_t>{});
    CByteReader none(empty);
    EXPECT_EQ(none.Get(), -1);
    EXPECT_EQ(none.ReadSome(out, 8), 0u);
}

TEST(ByteReader, ByteOrders)
{
    // The pair 12 34 comes twice so that both 16-bit orders read the same bytes. The reads take 2
    // + 2 + 4 + 4 + 1 = 13 bytes, the whole array, so a wrong width would upset the later values.
    const std::vector<std::uint8_t> data = {0x12, 0x34, 0x12, 0x34, 0x01, 0x02, 0x03,
                                            0x04, 0x01, 0x02, 0x03, 0xF4, 0xFF};
    CKitMemoryStream in(data);
    CByteReader reader(in);
    std::uint16_t a = 0, b = 0;
    std::uint32_t c = 0, d = 0;
    std::uint8_t e = 0;
    ASSERT_TRUE(reader.U16LE(a) && reader.U16BE(b) && reader.U32LE(c) && reader.U32BE(d) &&
                reader.U8(e));
    EXPECT_EQ(a, 0x3412);
    EXPECT_EQ(b, 0x1234);
    EXPECT_EQ(c, 0x04030201u);
    EXPECT_EQ(d, 0x010203F4u);
    EXPECT_EQ(e, 0xFF);
}

TEST(ByteReader, StartsAtTheStreamsCurrentPosition)
{
    const std::vector<std::uint8_t> data = Counting(100);
    CKitMemoryStream in(data);
    ASSERT_TRUE(in.Seek(40));
    CByteReader reader(in);
    // Positions are those of the stream, not counted from where the reader was made.
    EXPECT_EQ(reader.Tell(), 40u);
    EXPECT_EQ(reader.Remaining(), 60u);
    EXPECT_EQ(reader.Get(), data[40]);
}

// A stream that accepts a fixed number of bytes and then refuses.
class LimitedStream final : public CKitStream
{
public:
    explicit LimitedStream(std::size_t nCapacity) : m_nCapacity(nCapacity) {}
    // Reading and seeking are refused, so a writer tested on this stream has to manage with writes
    // in sequence.
    std::size_t Read(void*, std::size_t) override { return 0; }
    bool Write(const void* pSrc, std::size_t n) override
    {
        // All or nothing: a block that does not fit whole is refused and leaves no part behind.
        if (m_aData.size() + n > m_nCapacity)
            return false;
        const auto* p = static_cast<const std::uint8_t*>(pSrc);
        m_aData.insert(m_aData.end(), p, p + n);
        return true;
    }
    bool Seek(std::uint64_t) override { return false; }
    std::uint64_t Tell() const override { return m_aData.size(); }
    std::uint64_t Size() const override { return m_aData.size(); }

    std::vector<std::uint8_t> m_aData;
    std::size_t m_nCapacity;
};

TEST(ByteWriter, WritesEverythingInOrder)
{
    // Room for all 200013 bytes, so nothing here fails for lack of space.
    LimitedStream out(1 << 20);
    CByteWriter writer(out);
    const std::vector<std::uint8_t> big = Counting(200000);
    writer.U16LE(0x1234);
    writer.U16BE(0x1234);
    writer.U32LE(0xA1B2C3D4u);
    writer.U32BE(0xA1B2C3D4u);
    // The 12 bytes written before may still be buffered; they must reach the stream ahead of this
    // large block, however it is passed on.
    writer.Write(big);
    writer.U8(0x55);
    // Buffered bytes may not be in the stream until Finish, so the contents are compared after it.
    ASSERT_TRUE(writer.Finish());

    std::vector<std::uint8_t> expected = {0x34, 0x12, 0x12, 0x34, 0xD4, 0xC3,
                                          0xB2, 0xA1, 0xA1, 0xB2, 0xC3, 0xD4};
    expected.insert(expected.end(), big.begin(), big.end());
    expected.push_back(0x55);
    EXPECT_EQ(out.m_aData, expected);
}

TEST(ByteWriter, FirstFailureSticks)
{
    LimitedStream out(100000);
    CByteWriter writer(out);
    const std::vector<std::uint8_t> big = Counting(150000);
    // 150000 bytes cannot fit in 100000, so the stream refuses at some point. The single byte
    // after it must not hide that, even if it would fit.
    writer.Write(big);
    writer.U8(1);
    EXPECT_FALSE(writer.Finish());
    EXPECT_FALSE(writer.Ok());

    LimitedStream tiny(3);
    CByteWriter small(tiny);
    small.U32LE(7); // buffered: the failure shows when the buffer is drained
    // Four bytes meet a capacity of three. Finish has to pass on the refusal, as the earlier call
    // had nowhere to show it.
    EXPECT_FALSE(small.Finish());
}

} // namespace
