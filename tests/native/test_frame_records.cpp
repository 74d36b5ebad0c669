// Frame records: the pool of spare records and the copies between a tFrame
// and a tKuFrame, called directly through the bridge's exported symbols.
#include <cstring>
#include <deque>
#include <vector>

#include "FailingJni.h"
#include "JvmTest.h"
#include "KuBridge.h"

using namespace kutest;

namespace {

using PopFn = tKuFrame *(*)(JNIEnv *, jclass);
using PushFn = void (*)(JNIEnv *, jclass, tKuFrame *);
using CopyOutFn = void (*)(JNIEnv *, jobject, const tKuFrame *);
using CopyInFn = void (*)(JNIEnv *, jobject, tKuFrame *);
using GetCachedFn = jlong (*)(JNIEnv *, jobject);
using GetBufferFn = jobject (*)(JNIEnv *, jobject);

// JNI class lookup form: slashes between packages and `$` before a nested class. The field
// signatures below wrap names of this form in `L` and `;`.
const char *kFrame = "quillaxon/Ku$tFrame";

// Resolves the bridge's exported symbols before each test, so the tests call the native routines
// directly and read the bridge's own pool rather than a copy. The casts are unchecked: the aliases
// above must match the exported signatures exactly, or the calls are undefined.
class FrameRecords : public KuTest {
  protected:
    void SetUp() override {
        KuTest::SetUp();
        pop = reinterpret_cast<PopFn>(bridgeSymbol("PopAFrame"));
        push = reinterpret_cast<PushFn>(bridgeSymbol("PushAFrame"));
        pool = static_cast<tFramesPool *>(bridgeSymbol("gFramesPool"));
        // A fatal failure here ends SetUp and keeps the test body from running. It must come
        // before the next line, which dereferences `pool`.
        ASSERT_TRUE(pop && push && pool);
        // The tests compare absolute pool sizes, so a record left by an earlier test would shift
        // each count.
        ASSERT_TRUE(pool->empty());
    }
    PopFn pop = nullptr;
    PushFn push = nullptr;
    // Points at the bridge's global and is not owned by the fixture.
    tFramesPool *pool = nullptr;
};

TEST_F(FrameRecords, PoolIsFirstInFirstOut) {
    tKuFrame *a = pop(env(), kutest::ku());
    tKuFrame *b = pop(env(), kutest::ku());
    tKuFrame *c = pop(env(), kutest::ku());
    ASSERT_TRUE(a && b && c);
    // None of the three has been pushed back yet, so handing out the same record twice would be an
    // error.
    EXPECT_TRUE(a != b && b != c && a != c);
    push(env(), kutest::ku(), a);
    push(env(), kutest::ku(), b);
    push(env(), kutest::ku(), c);
    EXPECT_EQ(pool->size(), 3u);
    EXPECT_EQ(pop(env(), kutest::ku()), a);
    EXPECT_EQ(pop(env(), kutest::ku()), b);
    // Only `c` is in the pool at this point, so `a` queues behind it and the next two pops give
    // `c`, then `a`. A last-in-first-out pool would return `a` first.
    push(env(), kutest::ku(), a);
    EXPECT_EQ(pop(env(), kutest::ku()), c);
    EXPECT_EQ(pop(env(), kutest::ku()), a);
    EXPECT_TRUE(pool->empty());
    tKuFrame *fresh = pop(env(), kutest::ku()); // empty pool: a new record
    ASSERT_NE(fresh, nullptr);
    for (tKuFrame *r : {a, b, c, fresh}) push(env(), kutest::ku(), r); // freed by UnInitialize
}

TEST_F(FrameRecords, PoolKeepsAtMostOneHundredRecords) {
    std::vector<tKuFrame *> records;
    // Nothing is pushed during this loop, so the test holds 101 separate records, one more than
    // the pool accepts.
    for (int k = 0; k < 101; ++k) records.push_back(pop(env(), kutest::ku()));
    for (int k = 0; k < 99; ++k) push(env(), kutest::ku(), records[k]);
    EXPECT_EQ(pool->size(), 99u);
    push(env(), kutest::ku(), records[99]); // the 100th is kept
    EXPECT_EQ(pool->size(), 100u);
    EXPECT_EQ(pool->back(), records[99]);
    push(env(), kutest::ku(), records[100]); // a full pool frees it
    EXPECT_EQ(pool->size(), 100u);
    // `records[100]` is gone by now and must not be used again. The tail is still `records[99]`,
    // so the surplus record was dropped rather than swapped in for an older one.
    EXPECT_EQ(pool->back(), records[99]);
    // UnInitialize empties the pool.
    callVoid("UnInitialize", "()V");
    EXPECT_TRUE(pool->empty());
}

// Java never calls these with an exception pending, but the pool routines
// discard one rather than make JNI calls under it.
TEST_F(FrameRecords, PoolRoutinesClearAPendingException) {
    HarnessScope harness;
    jclass ise = cls("java/lang/IllegalStateException");
    env()->ThrowNew(ise, "left over");
    tKuFrame *r = pop(env(), kutest::ku());
    EXPECT_FALSE(env()->ExceptionCheck());
    // The pop has already cleared the first exception, so a second one is needed to test the push.
    env()->ThrowNew(ise, "left over");
    push(env(), kutest::ku(), r);
    EXPECT_FALSE(env()->ExceptionCheck());
    // Clearing the exception must not cut the push short: the record still has to reach the pool.
    EXPECT_EQ(pool->size(), 1u);
}

// The values are picked so that a copy narrowed to 32 bits gives a visibly different result:
// ImageSize would shrink to 1 and RegionX to 0.
TEST_F(FrameRecords, Copy2tFrameCarriesAll64Bits) {
    auto copyOut = reinterpret_cast<CopyOutFn>(bridgeSymbol("Copy2tFrame"));
    ASSERT_NE(copyOut, nullptr);
    tKuFrame record{};
    record.Status = kuErrCancelled;
    record.ImageSize = 0x8000000000000001ull;
    record.Width = 0x123456789ull;
    record.Height = 0xFFFFFFFFFFFFFFFFull;
    record.RegionX = 0x100000000ull;
    record.RegionY = 7;
    record.Format = kuFmtYuv422;
    // BitDepth is an int on the Java side, so only the low 32 bits survive: 2^32 + 12 arrives as
    // 12.
    record.BitDepth = (1ull << 32) + 12;
    record.BayerPattern = kuBayerBGGR;
    record.FrameCount = 0xFFFFFFFF00000005ull;
    // Fits in 32 bits but has bit 31 set. Passing through a signed int would turn it into -1
    // instead of 4294967295.
    record.TimestampLo = 0xFFFFFFFFull;
    record.TimestampHi = 0x1ull;
    jobject frame = newObject(kFrame);
    copyOut(env(), frame, &record);
    EXPECT_EQ(code(getObject(frame, "Status", "Lquillaxon/Ku$tError;")), kuErrCancelled);
    EXPECT_EQ(static_cast<uint64_t>(getLong(frame, "ImageSize")), record.ImageSize);
    EXPECT_LT(getLong(frame, "ImageSize"), 0); // top bit set: a negative long
    EXPECT_EQ(static_cast<uint64_t>(getLong(frame, "Width")), record.Width);
    EXPECT_EQ(getLong(frame, "Height"), -1);
    EXPECT_EQ(static_cast<uint64_t>(getLong(frame, "RegionX")), record.RegionX);
    EXPECT_EQ(getLong(frame, "RegionY"), 7);
    EXPECT_EQ(ordinal(getObject(frame, "Format", "Lquillaxon/Ku$tImageFormat;")), kuFmtYuv422);
    EXPECT_EQ(getInt(frame, "BitDepth"), 12);
    EXPECT_EQ(ordinal(getObject(frame, "BayerPattern", "Lquillaxon/Ku$tBayerPattern;")), kuBayerBGGR);
    EXPECT_EQ(static_cast<uint64_t>(getLong(frame, "FrameCount")), record.FrameCount);
    EXPECT_EQ(getLong(frame, "TimestampLo"), 0xFFFFFFFFll);
    EXPECT_EQ(getLong(frame, "TimestampHi"), 1);
    // The copy carries values only; it must not store the record's address in the frame.
    EXPECT_EQ(getLong(frame, "CachedFrame"), 0);
}

// Codes without a constant become null fields, with no exception left over.
TEST_F(FrameRecords, Copy2tFrameWritesNullForUnknownCodes) {
    auto copyOut = reinterpret_cast<CopyOutFn>(bridgeSymbol("Copy2tFrame"));
    tKuFrame record{};
    record.Status = kuErrCount;
    // As a signed int this is negative, so a lookup that tested only the upper bound would index
    // before the start of its table.
    record.Format = 0x80000000u;
    record.BayerPattern = 4;
    record.Width = 9;
    jobject frame = newObject(kFrame);
    // Status starts out non-null, so reading null afterwards proves the copy overwrote it rather
    // than skipping it.
    setObject(frame, "Status", "Lquillaxon/Ku$tError;", constant("quillaxon/Ku$tError", 1));
    copyOut(env(), frame, &record);
    {
        HarnessScope harness;
        EXPECT_FALSE(env()->ExceptionCheck());
    }
    EXPECT_EQ(getObject(frame, "Status", "Lquillaxon/Ku$tError;"), nullptr);
    EXPECT_EQ(getObject(frame, "Format", "Lquillaxon/Ku$tImageFormat;"), nullptr);
    EXPECT_EQ(getObject(frame, "BayerPattern", "Lquillaxon/Ku$tBayerPattern;"), nullptr);
    EXPECT_EQ(getLong(frame, "Width"), 9); // later fields are still written
}

TEST_F(FrameRecords, Copy2tKuFrameWritesOnlyItsFields) {
    auto copyIn = reinterpret_cast<CopyInFn>(bridgeSymbol("Copy2tKuFrame"));
    ASSERT_NE(copyIn, nullptr);
    jobject frame = newObject(kFrame);
    setObject(frame, "Status", "Lquillaxon/Ku$tError;", constant("quillaxon/Ku$tError", kuErrTimeout));
    setLong(frame, "ImageSize", static_cast<jlong>(0x8000000000000001ull));
    setLong(frame, "Width", -1);
    setLong(frame, "Height", 0x100000001ll);
    setObject(frame, "Format", "Lquillaxon/Ku$tImageFormat;", constant("quillaxon/Ku$tImageFormat", kuFmtBgra32));
    setInt(frame, "BitDepth", -1);
    setObject(frame, "BayerPattern", "Lquillaxon/Ku$tBayerPattern;", constant("quillaxon/Ku$tBayerPattern", kuBayerGRBG));
    // RegionX and FrameCount are not copied in this direction. Setting them to 11 and 12 makes an
    // unwanted copy show up against the 0xAB fill.
    setLong(frame, "RegionX", 11);
    setLong(frame, "FrameCount", 12);

    tKuFrame record, before;
    // A known non-zero pattern exposes stray writes, including stray zeros, which a zeroed record
    // would hide.
    std::memset(&record, 0xAB, sizeof record);
    before = record;
    copyIn(env(), frame, &record);
    EXPECT_EQ(record.Status, static_cast<uint32_t>(kuErrTimeout));
    EXPECT_EQ(record.ImageSize, 0x8000000000000001ull);
    EXPECT_EQ(record.Width, ~0ull);
    EXPECT_EQ(record.Height, 0x100000001ull);
    EXPECT_EQ(record.Format, static_cast<uint32_t>(kuFmtBgra32));
    EXPECT_EQ(record.BitDepth, ~0ull); // -1 sign-extended
    EXPECT_EQ(record.BayerPattern, static_cast<uint32_t>(kuBayerGRBG));

    // Every other byte is as it was.
    tKuFrame expected = before;
    // Taking the seven copied fields from the result leaves memcmp to judge the remaining bytes,
    // which must still hold the fill.
    expected.Status = record.Status;
    expected.ImageSize = record.ImageSize;
    expected.Width = record.Width;
    expected.Height = record.Height;
    expected.Format = record.Format;
    expected.BitDepth = record.BitDepth;
    expected.BayerPattern = record.BayerPattern;
    EXPECT_EQ(std::memcmp(&expected, &record, sizeof record), 0);

    // Null enum fields give 0.
    jobject blank = newObject(kFrame);
    // The record is reused on purpose: it still holds the codes of the first copy, so skipping a
    // null field would leave kuErrTimeout in Status.
    copyIn(env(), blank, &record);
    EXPECT_EQ(record.Status, 0u);
    EXPECT_EQ(record.Format, 0u);
    EXPECT_EQ(record.BayerPattern, 0u);
}

// Both accessors must give an empty answer, 0 or null, for a new frame and for an object of
// another class.
TEST_F(FrameRecords, AccessorsOnIdleAndOddFrames) {
    auto getCached = reinterpret_cast<GetCachedFn>(bridgeSymbol("GetFrameInFrame"));
    auto getBuffer = reinterpret_cast<GetBufferFn>(bridgeSymbol("GetBufferFromFrame"));
    ASSERT_TRUE(getCached && getBuffer);
    jobject frame = newObject(kFrame);
    EXPECT_EQ(getCached(env(), frame), 0);
    EXPECT_EQ(getBuffer(env(), frame), nullptr);
    jobject odd = newObject("quillaxon/testing/TestHolders$NoHandle");
    EXPECT_EQ(getCached(env(), odd), 0);
    EXPECT_EQ(getBuffer(env(), odd), nullptr);
    HarnessScope harness;
    // A failed JNI field lookup leaves a NoSuchFieldError pending, so returning 0 or null is not
    // enough: the accessors must also leave no exception behind.
    EXPECT_FALSE(env()->ExceptionCheck());
}

} // namespace
