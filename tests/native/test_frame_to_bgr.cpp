// FrameToBGRBuffer through Java: argument checks, non-direct buffers, the
// size and format tests, the frame description read from the tFrame, and
// the demosaic call seen in the simulator's call log.
#include <cstring>
#include <vector>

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
