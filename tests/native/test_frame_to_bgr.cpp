// FrameToBGRBuffer through Java: argument checks, non-direct buffers, the
// size and format tests, the frame description read from the tFrame, and
// the demosaic call seen in the simulator's call log.
#include <algorithm>
#include <cstring>
#include <vector>

#include "FailingJni.h"
#include "JvmTest.h"
#include "KuSimControl.h"

using namespace kutest;

namespace {

const char *kSig = "(Ljava/lang/Object;Ljava/nio/ByteBuffer;)Lquillaxon/Ku$tError;";
const char *kBufferSig = "Ljava/nio/ByteBuffer;";
const char *kFormatSig = "Lquillaxon/Ku$tImageFormat;";
const char *kBayerSig = "Lquillaxon/Ku$tBayerPattern;";
constexpr uint8_t kFill = 0xEE;

class FrameToBgr : public KuTest {
  protected:
    void SetUp() override {
        KuTest::SetUp();
        if (!simulatorAvailable()) GTEST_SKIP() << "needs the simulator";
    }

    // A tFrame over `source` (a direct buffer), with its description.
    jobject frame(std::vector<uint8_t> &source, int format, jlong width, jlong height, jlong imageSize,
                  int bitDepth = 8, int pattern = 0) {
        jobject f = newObject("quillaxon/Ku$tFrame");
        setObject(f, "ImageBuffer", kBufferSig, directBuffer(source.data(), static_cast<jlong>(source.size())));
        setObject(f, "Format", kFormatSig, format < 0 ? nullptr : constant("quillaxon/Ku$tImageFormat", format));
        setObject(f, "BayerPattern", kBayerSig, constant("quillaxon/Ku$tBayerPattern", pattern));
        setLong(f, "Width", width);
        setLong(f, "Height", height);
        setLong(f, "ImageSize", imageSize);
        setInt(f, "BitDepth", bitDepth);
        return f;
    }

    int convert(jobject f, jobject destination) { return code(callObject("FrameToBGRBuffer", kSig, f, destination)); }

    jobject heapBuffer(int size) {
        JNIEnv *e = env();
        jclass bb = cls("java/nio/ByteBuffer");
        jmethodID allocate = e->GetStaticMethodID(bb, "allocate", "(I)Ljava/nio/ByteBuffer;");
        jobject buffer = e->CallStaticObjectMethod(bb, allocate, size);
        EXPECT_FALSE(e->ExceptionCheck());
        return buffer;
    }

    // A read-only view of a direct buffer over `memory`.
    jobject readOnly(void *memory, jlong capacity) {
        jobject buffer = directBuffer(memory, capacity);
        HarnessScope harness;
        JNIEnv *e = env();
        jmethodID view = e->GetMethodID(cls("java/nio/ByteBuffer"), "asReadOnlyBuffer", "()Ljava/nio/ByteBuffer;");
        jobject result = e->CallObjectMethod(buffer, view);
        EXPECT_FALSE(e->ExceptionCheck());
        return result;
    }

    // The entry point called directly, for a frame argument that is not a
    // tFrame at all.
    using EntryPoint = jobject (*)(JNIEnv *, jclass, jobject, jobject);
};

TEST_F(FrameToBgr, ConvertsADirectFrameIntoADirectDestination) {
    std::vector<uint8_t> source = {1, 2, 3, 4, 5, 6}, dst(6, kFill);
    EXPECT_EQ(convert(frame(source, kuFmtRgb24, 2, 1, 6), directBuffer(dst.data(), 6)), 0);
    EXPECT_EQ(dst, (std::vector<uint8_t>{3, 2, 1, 6, 5, 4}));
}

TEST_F(FrameToBgr, NullsAndMissingBuffersAreInvalidArguments) {
    std::vector<uint8_t> source(4, 1), dst(12, kFill);
    jobject f = frame(source, kuFmtMono8, 2, 2, 4);
    EXPECT_EQ(convert(nullptr, directBuffer(dst.data(), 12)), kuErrInvalidArgument);
    EXPECT_EQ(convert(f, nullptr), kuErrInvalidArgument);
    jobject empty = newObject("quillaxon/Ku$tFrame"); // ImageBuffer null
    EXPECT_EQ(convert(empty, directBuffer(dst.data(), 12)), kuErrInvalidArgument);
    // An object without an ImageBuffer field: the lookup error is cleared.
    auto entry = reinterpret_cast<EntryPoint>(bridgeSymbol("Java_quillaxon_Ku_FrameToBGRBuffer"));
    ASSERT_NE(entry, nullptr);
    jobject result = entry(env(), ku(), str("not a frame"), directBuffer(dst.data(), 12));
    EXPECT_FALSE(env()->ExceptionCheck());
    EXPECT_EQ(code(result), kuErrInvalidArgument);
    EXPECT_EQ(dst, std::vector<uint8_t>(12, kFill));
}

// Buffers the conversion writes into may not be read-only: the destination,
// and the source of a 16-bit Bayer frame (reduced to 8 bits in place).
// Code 4, nothing written, the library not called.
TEST_F(FrameToBgr, ReadOnlyBuffersThatWouldBeWrittenAreRefused) {
    struct Case {
        int format;
        bool sourceReadOnly, destinationReadOnly;
        int expected;
    };
    const Case cases[] = {
        {kuFmtMono8, false, true, kuErrInvalidArgument},
        {kuFmtBgr24, false, true, kuErrInvalidArgument},
        {kuFmtBayer16, true, false, kuErrInvalidArgument},
        {kuFmtBayer16, false, true, kuErrInvalidArgument},
        {kuFmtBayer8, true, false, 0}, // only read
        {kuFmtMono16, true, false, 0},
        {kuFmtRgb24, true, false, 0},
    };
    for (const Case &c : cases) {
        std::vector<uint8_t> source(2 * 2 * 2, 0x41), dst(12, kFill);
        const std::vector<uint8_t> original = source;
        jobject f = frame(source, c.format, 2, 2, c.format == kuFmtRgb24 ? 6 : 4, c.format == kuFmtBayer16 ? 12 : 8);
        if (c.sourceReadOnly)
            setObject(f, "ImageBuffer", kBufferSig, readOnly(source.data(), static_cast<jlong>(source.size())));
        jobject destination = c.destinationReadOnly ? readOnly(dst.data(), 12) : directBuffer(dst.data(), 12);
        kusim_log_clear();
        EXPECT_EQ(convert(f, destination), c.expected) << "format " << c.format;
        if (c.expected != 0) {
            EXPECT_EQ(dst, std::vector<uint8_t>(12, kFill)) << "format " << c.format;
            EXPECT_EQ(source, original) << "format " << c.format;
            EXPECT_EQ(kusim_log_count("KuUtilityColorInterpolate"), 0);
        }
    }
}

// Source and destination slices of one buffer that overlap: no crash, no
// byte outside either (a Bgr24 frame is a plain copy that allows overlap).
TEST_F(FrameToBgr, OverlappingBuffersAreCopiedSafely) {
    for (size_t offset : {size_t{1}, size_t{3}, size_t{5}}) {
        std::vector<uint8_t> memory(64, kFill);
        for (size_t k = 0; k < 18; ++k) memory[8 + k] = static_cast<uint8_t>(k + 1);
        std::vector<uint8_t> source(memory.begin() + 8, memory.begin() + 26);
        jobject f = frame(source, kuFmtBgr24, 3, 2, 18);
        setObject(f, "ImageBuffer", kBufferSig, directBuffer(memory.data() + 8, 18));
        // The destination starts `offset` bytes before and after the source.
        for (bool before : {true, false}) {
            std::vector<uint8_t> copy = memory;
            uint8_t *target = copy.data() + (before ? 8 - offset : 8 + offset);
            setObject(f, "ImageBuffer", kBufferSig, directBuffer(copy.data() + 8, 18));
            EXPECT_EQ(convert(f, directBuffer(target, 18)), 0);
            EXPECT_TRUE(std::equal(source.begin(), source.end(), target)) << offset << " " << before;
            const uint8_t *first = std::min<const uint8_t *>(target, copy.data() + 8);
            const uint8_t *end = std::max<const uint8_t *>(target, copy.data() + 8) + 18;
            for (size_t k = 0; k < copy.size(); ++k) {
                if (copy.data() + k < first || copy.data() + k >= end) {
                    ASSERT_EQ(copy[k], kFill) << k;
                }
            }
        }
    }
}

TEST_F(FrameToBgr, HeapBuffersSucceedWithNothingWritten) {
    std::vector<uint8_t> source(4, 1), dst(12, kFill);
    EXPECT_EQ(convert(frame(source, kuFmtMono8, 2, 2, 4), heapBuffer(12)), 0);
    jobject heapFrame = newObject("quillaxon/Ku$tFrame");
    setObject(heapFrame, "ImageBuffer", kBufferSig, heapBuffer(4));
    setObject(heapFrame, "Format", kFormatSig, constant("quillaxon/Ku$tImageFormat", kuFmtMono8));
    setLong(heapFrame, "Width", 2);
    setLong(heapFrame, "Height", 2);
    setLong(heapFrame, "ImageSize", 4);
    EXPECT_EQ(convert(heapFrame, directBuffer(dst.data(), 12)), 0);
    // Even a destination that is far too small: nothing is tested.
    EXPECT_EQ(convert(heapFrame, directBuffer(dst.data(), 1)), 0);
    EXPECT_EQ(dst, std::vector<uint8_t>(12, kFill));
}

TEST_F(FrameToBgr, SizeTestBeforeFormatTest) {
    std::vector<uint8_t> source(4, 1), dst(12, kFill);
    jobject f = frame(source, kuFmtMono8, 2, 2, 4);
    EXPECT_EQ(convert(f, directBuffer(dst.data(), 11)), kuErrBufferTooSmall);
    EXPECT_EQ(dst, std::vector<uint8_t>(12, kFill));
    EXPECT_EQ(convert(f, directBuffer(dst.data(), 12)), 0);
    EXPECT_EQ(dst, std::vector<uint8_t>(12, 1));
    // Width x Height x 3 past 64 bits.
    setLong(f, "Width", jlong{1} << 32);
    setLong(f, "Height", jlong{1} << 32);
    EXPECT_EQ(convert(f, directBuffer(dst.data(), 12)), kuErrBufferTooSmall);
}

// Java's tImageFormat has 12 constants, so an ordinal above 11 reaches the
// bridge only through a frame class of its own; the core's tests cover it.
// A null Format converts as ordinal 0.
TEST_F(FrameToBgr, NullFormatConvertsAsMono8) {
    std::vector<uint8_t> source = {9, 8}, dst(6, kFill);
    EXPECT_EQ(convert(frame(source, -1, 2, 1, 2), directBuffer(dst.data(), 6)), 0);
    EXPECT_EQ(dst, (std::vector<uint8_t>{9, 9, 9, 8, 8, 8}));
}

TEST_F(FrameToBgr, BayerCallsTheLibraryWithTheLocalRecord) {
    const int w = 4, h = 2;
    std::vector<uint8_t> source(w * h * 2), dst(w * h * 3, kFill);
    for (size_t i = 0; i < source.size(); ++i) source[i] = static_cast<uint8_t>(i % 2 ? 0 : 0x10 * i);
    jobject f = frame(source, kuFmtBayer16, w, h, static_cast<jlong>(source.size()), 12, kuBayerGBRG);
    kusim_log_clear();
    EXPECT_EQ(convert(f, directBuffer(dst.data(), static_cast<jlong>(dst.size()))), 0);
    ASSERT_EQ(kusim_log_count("KuUtilityColorInterpolate"), 1);
    KuSimCall call;
    ASSERT_TRUE(kusim_log_get("KuUtilityColorInterpolate", 0, &call));
    ASSERT_EQ(call.argCount, 6);
    EXPECT_EQ(call.args[1], reinterpret_cast<uint64_t>(dst.data() + 2));
    EXPECT_EQ(call.args[2], reinterpret_cast<uint64_t>(dst.data() + 1));
    EXPECT_EQ(call.args[3], reinterpret_cast<uint64_t>(dst.data()));
    EXPECT_EQ(call.args[4], 2u);
    EXPECT_EQ(call.args[5], 0u);
    // The 12-bit samples were reduced in the frame's own buffer, and the
    // library demosaicked them: a 16-bit frame of w x h bytes (w x h x 2
    // capacity) is more than the w x h the library needs.
    for (int i = 0; i < w * h; ++i) EXPECT_EQ(source[i], static_cast<uint8_t>((0x20 * i) >> 4)) << i;
    EXPECT_NE(dst, std::vector<uint8_t>(dst.size(), kFill));
    // The tFrame still names the 16-bit format.
    EXPECT_EQ(ordinal(getObject(f, "Format", kFormatSig)), kuFmtBayer16);
}

TEST_F(FrameToBgr, LibraryRefusalIsStillSuccess) {
    // A Bayer frame whose buffer is smaller than Width x Height: the library
    // refuses and writes nothing; the bridge reports success.
    std::vector<uint8_t> source(7, 3), dst(24, kFill);
    EXPECT_EQ(convert(frame(source, kuFmtBayer8, 4, 2, 8), directBuffer(dst.data(), 24)), 0);
    EXPECT_EQ(kusim_log_count("KuUtilityColorInterpolate"), 1);
    EXPECT_EQ(dst, std::vector<uint8_t>(24, kFill));
}

} // namespace
