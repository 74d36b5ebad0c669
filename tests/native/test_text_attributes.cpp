// Text attributes, enumeration ranges, the attribute list and metadata: the
// size protocol of the text calls, the range splitting, lists of any length,
// metadata copies, and the simulated cameras' text attributes.
#include <chrono>
#include <cstring>
#include <future>
#include <string>
#include <vector>

#include "FailingJni.h"
#include "JvmTest.h"
#include "KuSimControl.h"

using namespace kutest;

namespace {

// The same shape (camera, attribute name, object to fill) serves the text getters, AttrRangeEnum,
// AttrInfo and the numeric getters, so one signature and the get helper cover them.
const char *kGetSig = "(Ljava/lang/Object;Ljava/lang/String;Ljava/lang/Object;)Lquillaxon/Ku$tError;";
const char *kSetSig = "(Ljava/lang/Object;Ljava/lang/String;Ljava/lang/String;)Lquillaxon/Ku$tError;";
const char *kListSig = "(Ljava/lang/Object;Ljava/lang/Object;)Lquillaxon/Ku$tError;";
const char *kArraySig = "[Ljava/lang/String;";

// k counts from 0 among the logged calls of that one function. When there is no such call the
// expectation fails and a zeroed record comes back, so the test goes on without reading leftover
// data.
KuSimCall callNo(const char *function, int k) {
    KuSimCall call{};
    EXPECT_EQ(kusim_log_get(function, k, &call), 1) << function << " call " << k;
    return call;
}

// The strings of a String[] field ("<null>" for a null array).
std::vector<std::string> arrayOf(jobject holder) {
    auto array = static_cast<jobjectArray>(getObject(holder, "Array", kArraySig));
    std::vector<std::string> out;
    // A null array gives one "<null>" entry, which keeps it apart from an array of length 0, whose
    // result is an empty vector.
    if (array == nullptr) return {"<null>"};
    HarnessScope harness;
    JNIEnv *e = env();
    jsize n = e->GetArrayLength(array);
    for (jsize i = 0; i < n; ++i) {
        auto s = static_cast<jstring>(e->GetObjectArrayElement(array, i));
        out.push_back(toStd(s));
        // Each element's local reference goes as soon as its text is copied. The 1000-name list
        // would otherwise pile up 1000 references in one native frame.
        e->DeleteLocalRef(s);
    }
    // The array reference obtained above is released too, so callers are left with C++ strings and
    // no JNI reference to manage.
    e->DeleteLocalRef(array);
    return out;
}

// A local frame of the test's own for loops that make many references.
struct LocalFrame {
    LocalFrame() {
        HarnessScope harness;
        // JNI makes room for at least 64 local references here, and those created from now on
        // belong to this frame until the destructor pops it.
        env()->PushLocalFrame(64);
    }
    ~LocalFrame() {
        HarnessScope harness;
        // Popping with nullptr frees every local reference made since the push and carries none
        // out. An object created while a LocalFrame is alive must therefore not be used after its
        // scope ends.
        env()->PopLocalFrame(nullptr);
    }
};

// The helpers turn C strings into Java strings, make the bridge call and reduce the returned
// tError to its numeric code. The tests can then compare results directly with the kuErr values or
// with the bridge's own codes 4 and 10.
class TextAttributes : public KuTest {
  protected:
    // The name goes straight to str, with no null check as in set. Tests that need a null name
    // call callObject themselves.
    int get(const char *method, jobject camera, const char *name, jobject holder) {
        return code(callObject(method, kGetSig, camera, str(name), holder));
    }
    // A null name or value is passed on as a null Java string, which lets the conversion tests use
    // this helper for both arguments.
    int set(const char *method, jobject camera, const char *name, const char *value) {
        return code(callObject(method, kSetSig, camera, name ? str(name) : nullptr,
                               value ? str(value) : nullptr));
    }
    // Reads through a fresh holder, so a text from an earlier call cannot be mistaken for this
    // one. A failing code is recorded as a test failure, but the holder's Value is still returned.
    std::string value(const char *method, jobject camera, const char *name) {
        jobject holder = newObject("quillaxon/Ku$tStringValue");
        EXPECT_EQ(get(method, camera, name, holder), 0) << name;
        return getString(holder, "Value");
    }
    // Value is read as a Java long because the upper half of the unsigned 32-bit range does not
    // fit a signed Java int.
    jlong uint(jobject camera, const char *name) {
        jobject holder = newObject("quillaxon/Ku$tUint32Value");
        EXPECT_EQ(code(callObject("AttrUint32Get", kGetSig, camera, str(name), holder)), 0) << name;
        return getLong(holder, "Value");
    }
    int list(jobject camera, jobject holder) { return code(callObject("AttrList", kListSig, camera, holder)); }
};

// Each pair holds the bridge method to call, then the library function under which the simulator
// logs that call and takes its scripted replies. Tests use g[0] for the first and g[1] for the
// second.
const char *kGetters[][2] = {{"AttrEnumGet", "KuAttrEnumGet"}, {"AttrStringGet", "KuAttrStringGet"}};
const char *kSetters[][2] = {{"AttrEnumSet", "KuAttrEnumSet"}, {"AttrStringSet", "KuAttrStringSet"}};

// ---- shape ------------------------------------------------------------------

TEST_F(TextAttributes, NoHandleOrNullHolderIsCode4BeforeAnyConversion) {
    jobject camera = openCamera();
    // This camera object is only constructed and not opened, so it carries no handle. The opened
    // one serves the second half, where the holder is what is missing.
    jobject closed = newObject("quillaxon/Ku$tCamera");
    jobject holder = newObject("quillaxon/Ku$tStringValue");
    jobject listHolder = newObject("quillaxon/Ku$tStringList");
    jobject info = newObject("quillaxon/Ku$tAttributeInfo");
    for (auto &g : kGetters) EXPECT_EQ(get(g[0], closed, "PixelFormat", holder), 4);
    for (auto &s : kSetters) EXPECT_EQ(set(s[0], closed, "PixelFormat", "Mono8"), 4);
    EXPECT_EQ(get("AttrRangeEnum", closed, "PixelFormat", listHolder), 4);
    EXPECT_EQ(get("AttrInfo", closed, "PixelFormat", info), 4);
    EXPECT_EQ(list(closed, listHolder), 4);
    // Converting a Java string looks up a method first, so a count of zero shows that the handle
    // was checked before the name was touched.
    EXPECT_EQ(callCount("GetMethodID"), 0);
    // The whole log must be accounted for by what openCamera caused. One library call from the
    // refused requests would make the total larger than the two counts on the right.
    EXPECT_EQ(kusim_log_count(nullptr), kusim_log_count("KuInitialize") + kusim_log_count("KuCameraOpen"));

    // With the log emptied, the second half can expect a plain total of 0 in place of subtracting
    // the calls that opened the camera.
    kusim_log_clear();
    resetFailures();
    for (auto &g : kGetters) EXPECT_EQ(get(g[0], camera, "PixelFormat", nullptr), 4);
    EXPECT_EQ(get("AttrRangeEnum", camera, "PixelFormat", nullptr), 4);
    EXPECT_EQ(get("AttrInfo", camera, "PixelFormat", nullptr), 4);
    EXPECT_EQ(list(camera, nullptr), 4);
    EXPECT_EQ(callCount("GetMethodID"), 0);
    EXPECT_EQ(kusim_log_count(nullptr), 0);
}

// The null cases and the injected lookup failure must all end before the library is reached, which
// is why the log counts are checked as well as the codes.
TEST_F(TextAttributes, NamesAndValuesThatCannotBeConvertedAreCode10) {
    jobject camera = openCamera();
    jobject holder = newObject("quillaxon/Ku$tStringValue");
    jobject listHolder = newObject("quillaxon/Ku$tStringList");
    jobject info = newObject("quillaxon/Ku$tAttributeInfo");
    for (auto &g : kGetters) EXPECT_EQ(code(callObject(g[0], kGetSig, camera, nullptr, holder)), 10);
    EXPECT_EQ(code(callObject("AttrRangeEnum", kGetSig, camera, nullptr, listHolder)), 10);
    EXPECT_EQ(code(callObject("AttrInfo", kGetSig, camera, nullptr, info)), 10);
    for (auto &s : kSetters) {
        EXPECT_EQ(set(s[0], camera, nullptr, "Mono8"), 10);
        EXPECT_EQ(set(s[0], camera, "PixelFormat", nullptr), 10); // the name made first is released
        // The second argument is the number of calls let through before the failure. With 1, the
        // lookup for the name succeeds and the next one, for the value, fails.
        failCall("GetMethodID", 1); // the name converts, the value does not
        EXPECT_EQ(set(s[0], camera, "PixelFormat", "Mono8"), 10);
        // The log has not been cleared since the camera was opened, so this one count covers all
        // three refused calls of the setter.
        EXPECT_EQ(kusim_log_count(s[1]), 0);
    }
    EXPECT_EQ(kusim_log_count("KuAttrEnumGet") + kusim_log_count("KuAttrStringGet") +
                  kusim_log_count("KuAttrRangeEnum") + kusim_log_count("KuAttrInfo"),
              0);
    EXPECT_EQ(getString(holder, "Value"), "<null>");
}

// A Java string holding U+0000 would reach the library cut at it ("Gain"
// for "Gain\0junk"): refused with code 4 by every entry point that passes a
// text, the library never called.
TEST_F(TextAttributes, TextsHoldingANulCharacterAreRefused) {
    jobject camera = openCamera();
    // Java's modified UTF-8 writes U+0000 as the two bytes C0 80. The C string therefore has no
    // zero byte inside, and the Java string gets all 9 characters: 4, the NUL, then 4.
    jstring cut = str("Gain\xC0\x80junk"); // modified UTF-8 of U+0000
    struct Getter {
        const char *method, *holderClass;
    };
    // Each method gets the holder class that fits it, so that code 4 can come from the text alone
    // and not from a missing field.
    const Getter getters[] = {
        {"AttrUint32Get", "quillaxon/Ku$tUint32Value"},  {"AttrFloat32Get", "quillaxon/Ku$tFloat32Value"},
        {"AttrRangeUint32", "quillaxon/Ku$tUint32Range"}, {"AttrRangeFloat32", "quillaxon/Ku$tFloat32Range"},
        {"AttrEnumGet", "quillaxon/Ku$tStringValue"},     {"AttrStringGet", "quillaxon/Ku$tStringValue"},
        {"AttrRangeEnum", "quillaxon/Ku$tStringList"},    {"AttrInfo", "quillaxon/Ku$tAttributeInfo"},
    };
    kusim_log_clear();
    for (const Getter &g : getters)
        EXPECT_EQ(code(callObject(g.method, kGetSig, camera, cut, newObject(g.holderClass))), 4) << g.method;
    for (const char *method : {"AttrExists", "AttrIsAvailable", "AttrIsValid", "CommandRun"})
        EXPECT_EQ(code(callObject(method, "(Ljava/lang/Object;Ljava/lang/String;)Lquillaxon/Ku$tError;", camera,
                                  cut)),
                  4)
            << method;
    EXPECT_EQ(code(callObject("AttrUint32Set", "(Ljava/lang/Object;Ljava/lang/String;J)Lquillaxon/Ku$tError;",
                              camera, cut, jlong{1})),
              4);
    EXPECT_EQ(code(callObject("AttrFloat32Set", "(Ljava/lang/Object;Ljava/lang/String;F)Lquillaxon/Ku$tError;",
                              camera, cut, 1.0)),
              4);
    // The NUL is tried in each position in turn, with an ordinary text in the other, so a check on
    // only the name or only the value would be noticed.
    for (auto &setter : kSetters) {
        EXPECT_EQ(code(callObject(setter[0], kSetSig, camera, cut, str("Mono8"))), 4) << setter[0];
        EXPECT_EQ(code(callObject(setter[0], kSetSig, camera, str("DeviceName"), cut)), 4) << setter[0];
    }
    // The log was cleared after the camera was opened, so this total covers every refused call
    // above, numeric and text alike.
    EXPECT_EQ(kusim_log_count(nullptr), 0);
    // The same texts without the NUL go through.
    EXPECT_EQ(set("AttrStringSet", camera, "DeviceName", "Gain"), 0);
}

// Texts from the library are standard UTF-8; Java receives their
// characters: a supplementary character as its surrogate pair, every
// invalid sequence (cut short, overlong, a surrogate, above U+10FFFF, a
// stray byte) as U+FFFD, one per maximal invalid prefix.
TEST_F(TextAttributes, LibraryTextsArriveAsTheirCharacters) {
    jobject camera = openCamera();
    struct Case {
        const char *bytes;
        std::u16string expected;
    };
    // E2 82 before "x" is one valid but unfinished prefix, so it gives one U+FFFD. ED A0 80 gives
    // three, because A0 cannot follow ED and each byte then stands alone; F4 90 80 80 gives four
    // for the same reason. The literal "a\xFF" "b" is split because b is a hex digit and would
    // otherwise join the escape.
    const Case cases[] = {
        {"cam \xF0\x9F\x98\x80 smile", u"cam \U0001F600 smile"},
        {"caf\xC3\xA9 \xE2\x82\xAC", u"caf\u00E9 \u20AC"},
        {"\xF4\x8F\xBF\xBF", u"\U0010FFFF"},
        {"a\xFF" "b", u"a\uFFFDb"},
        {"a\xC3", u"a\uFFFD"},
        {"\xE2\x82x", u"\uFFFDx"},
        {"\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD"},
        {"\xC0\x80", u"\uFFFD\uFFFD"},
        {"\xF4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD"},
        {"\xF0\x9F\x98", u"\uFFFD"},
        {"\x80\x80", u"\uFFFD\uFFFD"},
    };
    // Reads the string's UTF-16 units directly, so surrogate pairs and U+FFFD are compared as Java
    // holds them, with no conversion back to bytes in between. A null field gives "<null>".
    auto units = [](jobject holder, const char *field) {
        auto text = static_cast<jstring>(getObject(holder, field, "Ljava/lang/String;"));
        HarnessScope harness;
        std::u16string out;
        if (text == nullptr) return std::u16string(u"<null>");
        out.resize(static_cast<size_t>(env()->GetStringLength(text)));
        env()->GetStringRegion(text, 0, static_cast<jsize>(out.size()), reinterpret_cast<jchar *>(&out[0]));
        return out;
    };
    for (const Case &c : cases) {
        // The reply carries the text, the size to report and the return code. KUSIM_SIZE_UNTOUCHED
        // makes the simulator leave the caller's size word as it was.
        kusim_attr_text_reply("KuAttrStringGet", c.bytes, KUSIM_SIZE_UNTOUCHED, 0);
        jobject holder = newObject("quillaxon/Ku$tStringValue");
        ASSERT_EQ(get("AttrStringGet", camera, "DeviceName", holder), 0);
        EXPECT_TRUE(units(holder, "Value") == c.expected) << c.bytes;
    }
    // Range texts and camera names take the same road.
    kusim_attr_text_reply("KuAttrRangeEnum", "A\xF0\x9F\x98\x80,B\xFF", KUSIM_SIZE_UNTOUCHED, 0);
    jobject list = newObject("quillaxon/Ku$tStringList");
    ASSERT_EQ(get("AttrRangeEnum", camera, "PixelFormat", list), 0);
    // arrayOf yields modified UTF-8, where a supplementary character is two surrogates of three
    // bytes each: U+1F600 is D83D DE00, hence ED A0 BD ED B8 80. The stray FF becomes EF BF BD
    // within its own name and does not disturb the split.
    EXPECT_EQ(arrayOf(list), (std::vector<std::string>{"A\xED\xA0\xBD\xED\xB8\x80", "B\xEF\xBF\xBD"}));
    // CameraInfo takes the camera's id and not an open camera object, so registering the camera
    // with the simulator is enough.
    ASSERT_EQ(kusim_add_camera(0x77, "S-77", "cam \xF0\x9F\x98\x80 smile", 1), 0x77u);
    jobject info = newObject("quillaxon/Ku$tCameraInfo");
    ASSERT_EQ(code(callObject("CameraInfo", "(JLjava/lang/Object;)Lquillaxon/Ku$tError;", jlong{0x77}, info)), 0);
    EXPECT_TRUE(units(info, "DisplayName") == u"cam \U0001F600 smile");
}

// The log shows what the library received: text[0] is the attribute name and text[1] the value.
TEST_F(TextAttributes, SettersPassBothTextsAndReturnTheCode) {
    jobject camera = openCamera();
    EXPECT_EQ(set("AttrEnumSet", camera, "PixelFormat", "Mono16"), 0);
    KuSimCall call = callNo("KuAttrEnumSet", 0);
    EXPECT_STREQ(call.text[0], "PixelFormat");
    EXPECT_STREQ(call.text[1], "Mono16");
    // The forced failure is still logged, as call 0 of KuAttrStringSet. That is why the accented
    // name is looked up as call 1 below.
    kusim_fail_next("KuAttrStringSet", kuErrNotWritable);
    EXPECT_EQ(set("AttrStringSet", camera, "DeviceName", "x"), kuErrNotWritable);
    EXPECT_EQ(set("AttrStringSet", camera, "DeviceName", u8"Caméra"), 0);
    EXPECT_EQ(callNo("KuAttrStringSet", 1).text[1], std::string(u8"Caméra")); // default charset bytes
}

// ---- the text getters' size protocol -------------------------------------------

TEST_F(TextAttributes, GettersRetryOnceWithExactlyTheReportedSize) {
    jobject camera = openCamera();
    // 64 characters and the NUL need 65 bytes, one more than the getters' first buffer holds. It
    // is the smallest text that forces a second call.
    const std::string text64(64, 'x');
    for (auto &g : kGetters) {
        kusim_log_clear();
        // Replies are used up in order. The first reports 65 bytes needed and fails, the second
        // delivers the text with code 0.
        kusim_attr_text_reply(g[1], "", 65, kuErrBufferTooSmall);
        kusim_attr_text_reply(g[1], text64.c_str(), 0, 0);
        jobject holder = newObject("quillaxon/Ku$tStringValue");
        EXPECT_EQ(get(g[0], camera, "DeviceName", holder), 0);
        EXPECT_EQ(getString(holder, "Value"), text64);
        ASSERT_EQ(kusim_log_count(g[1]), 2);
        // The log was cleared at the top of the loop, so calls 0 and 1 are the two calls of this
        // getter alone. In args, index 3 is the buffer length and index 4 the address of the size
        // word.
        KuSimCall first = callNo(g[1], 0), second = callNo(g[1], 1);
        EXPECT_EQ(first.args[3], 64u);      // length
        EXPECT_NE(first.args[4], 0u);       // size address
        EXPECT_EQ(second.args[3], 65u);     // exactly the reported size
        EXPECT_EQ(second.args[4], 0u);      // null size address
        EXPECT_STREQ(second.text[0], "DeviceName");
    }
}

// A second call needs both a failing code and a reported size above 64. A size of exactly 64 ends
// after one call, while 300 leads to a retry whatever the failing code was.
TEST_F(TextAttributes, GettersMakeAtMostTwoCalls) {
    jobject camera = openCamera();
    struct Case {
        uint64_t firstSize;
        uint32_t firstCode, secondCode;
        int calls, result;
    };
    const Case cases[] = {
        {64, kuErrBufferTooSmall, 0, 1, kuErrBufferTooSmall},   // no need for more: first code
        {0, kuErrUnavailable, 0, 1, kuErrUnavailable},
        {KUSIM_SIZE_UNTOUCHED, kuErrInternal, 0, 1, kuErrInternal}, // word left at 64
        {300, kuErrBufferTooSmall, kuErrBufferTooSmall, 2, kuErrBufferTooSmall}, // never a third
        {300, kuErrBufferTooSmall, kuErrUnavailable, 2, kuErrUnavailable},       // second code wins
        {300, kuErrUnavailable, 0, 2, 0}, // any failing code with a bigger size retries
    };
    for (auto &g : kGetters) {
        for (const Case &c : cases) {
            kusim_log_clear();
            // Cases that stop after one call leave scripted replies unused. Without this they
            // would be served to the next case ahead of its own.
            kusim_attr_replies_clear();
            kusim_attr_text_reply(g[1], "", c.firstSize, c.firstCode);
            kusim_attr_text_reply(g[1], "second", 0, c.secondCode);
            // A third call would succeed with this text, so a loop in place of a single retry
            // would show both in the call count and in the result.
            kusim_attr_text_reply(g[1], "third", 0, 0);
            // This holder starts with Value set to "old", which tells a field left alone apart
            // from one overwritten with null.
            jobject holder = newObject("quillaxon/testing/AttrHolders$TextValue");
            EXPECT_EQ(get(g[0], camera, "DeviceName", holder), c.result) << g[0] << " " << c.firstSize;
            EXPECT_EQ(kusim_log_count(g[1]), c.calls) << g[0] << " " << c.firstSize;
            EXPECT_EQ(getString(holder, "Value"), c.result == 0 ? "second" : "old");
        }
    }
}

// The bridge ends every text within its buffer: a reply that fills the
// buffer without a NUL, or a retry of size 0, reads no further.
TEST_F(TextAttributes, TextsAreReadOnlyWithinTheirBuffer) {
    jobject camera = openCamera();
    const std::string text80(80, 'y');
    // 80 characters are offered with code 0 to a buffer of 64 bytes. There is no NUL within it, so
    // the Java string must end at the 64th character.
    kusim_attr_text_reply("KuAttrEnumGet", text80.c_str(), 0, 0);
    EXPECT_EQ(value("AttrEnumGet", camera, "PixelFormat"), std::string(64, 'y'));
    // The reported size of 70 becomes the length of the second buffer, and the same 80-character
    // text is then cut at 70.
    kusim_attr_text_reply("KuAttrStringGet", "", 70, kuErrBufferTooSmall);
    kusim_attr_text_reply("KuAttrStringGet", text80.c_str(), 0, 0);
    EXPECT_EQ(value("AttrStringGet", camera, "DeviceName"), std::string(70, 'y'));
    // Code 4 with a reported size of 0 makes the range call retry with length 0. Nothing may be
    // read from such a buffer, and the result is the empty text, which splits into one empty name.
    kusim_attr_text_reply("KuAttrRangeEnum", text80.c_str(), 0, kuErrInvalidArgument);
    kusim_attr_text_reply("KuAttrRangeEnum", text80.c_str(), 0, 0);
    jobject listHolder = newObject("quillaxon/Ku$tStringList");
    EXPECT_EQ(get("AttrRangeEnum", camera, "PixelFormat", listHolder), 0);
    EXPECT_EQ(callNo("KuAttrRangeEnum", 1).args[3], 0u);
    EXPECT_EQ(arrayOf(listHolder), std::vector<std::string>{""});
}

// The field is found by its name, not by the holder's class: any object with a String field Value
// will do. One without it gives code 4 even though the library call succeeded.
TEST_F(TextAttributes, GetterHolderFields) {
    jobject camera = openCamera();
    for (auto &g : kGetters) {
        jobject other = newObject("quillaxon/testing/AttrHolders$TextValue");
        kusim_attr_text_reply(g[1], "abc", 0, 0);
        EXPECT_EQ(get(g[0], camera, "DeviceName", other), 0);
        EXPECT_EQ(getString(other, "Value"), "abc");
        jobject none = newObject("quillaxon/testing/AttrHolders$NoValue");
        kusim_attr_text_reply(g[1], "abc", 0, 0);
        EXPECT_EQ(get(g[0], camera, "DeviceName", none), 4);
        EXPECT_EQ(getInt(none, "Other"), 6);
        // A value the VM cannot make into a string: Value null, code 0.
        jobject holder = newObject("quillaxon/testing/AttrHolders$TextValue");
        kusim_attr_text_reply(g[1], "abc", 0, 0);
        failCall("NewStringUTF");
        EXPECT_EQ(get(g[0], camera, "DeviceName", holder), 0);
        // The holder began with "old", so "<null>" shows that the field was really written with
        // null and not skipped.
        EXPECT_EQ(getString(holder, "Value"), "<null>");
    }
}

// ---- enumeration ranges -----------------------------------------------------

TEST_F(TextAttributes, RangeRetriesOnlyAfterCode4) {
    jobject camera = openCamera();
    struct Case {
        uint64_t firstSize;
        uint32_t firstCode;
        int calls;
        uint64_t secondLength;
        int result;
    };
    // The code alone decides here, unlike in the text getters. kuErrInvalidArgument leads to a
    // second call with whatever the size word holds, even 100, which is less than the first
    // length; kuErrBufferTooSmall ends after one call although 300 was reported.
    const Case cases[] = {
        {300, kuErrInvalidArgument, 2, 300, 0},
        {KUSIM_SIZE_UNTOUCHED, kuErrInvalidArgument, 2, 256, 0}, // word left alone: 256 again
        {100, kuErrInvalidArgument, 2, 100, 0},                  // no comparison with 256
        {300, kuErrBufferTooSmall, 1, 0, kuErrBufferTooSmall},
        {300, kuErrUnknownAttribute, 1, 0, kuErrUnknownAttribute},
    };
    for (const Case &c : cases) {
        kusim_log_clear();
        kusim_attr_replies_clear();
        kusim_attr_text_reply("KuAttrRangeEnum", "", c.firstSize, c.firstCode);
        kusim_attr_text_reply("KuAttrRangeEnum", "a,b", 0, 0);
        // OtherList starts with Array {"old"} and Count 1, so both fields show whether a failed
        // call wrote anything.
        jobject holder = newObject("quillaxon/testing/AttrHolders$OtherList");
        EXPECT_EQ(get("AttrRangeEnum", camera, "PixelFormat", holder), c.result) << c.firstSize;
        ASSERT_EQ(kusim_log_count("KuAttrRangeEnum"), c.calls);
        EXPECT_EQ(callNo("KuAttrRangeEnum", 0).args[3], 256u);
        if (c.calls == 2) {
            EXPECT_EQ(callNo("KuAttrRangeEnum", 1).args[3], c.secondLength);
            // The second call passes a null size address, as the getters do, so the library cannot
            // ask for yet another size.
            EXPECT_EQ(callNo("KuAttrRangeEnum", 1).args[4], 0u);
            EXPECT_EQ(arrayOf(holder), (std::vector<std::string>{"a", "b"}));
            EXPECT_EQ(getInt(holder, "Count"), 2);
        } else {
            EXPECT_EQ(arrayOf(holder), std::vector<std::string>{"old"});
        }
    }
    // A second call that fails: its code, holder untouched.
    kusim_attr_replies_clear();
    kusim_attr_text_reply("KuAttrRangeEnum", "", 300, kuErrInvalidArgument);
    kusim_attr_text_reply("KuAttrRangeEnum", "", 300, kuErrInvalidArgument);
    jobject holder = newObject("quillaxon/testing/AttrHolders$OtherList");
    EXPECT_EQ(get("AttrRangeEnum", camera, "PixelFormat", holder), kuErrInvalidArgument);
    EXPECT_EQ(getInt(holder, "Count"), 1);
}

// The array has one slot more than there are commas. Non-empty pieces fill it from the front and
// the slots left over hold "". For "a,,b" that is 3 slots, a and b in the first two and "" in the
// last. Blanks around names are kept.
TEST_F(TextAttributes, RangeTextsSplitAtCommas) {
    jobject camera = openCamera();
    struct Case {
        const char *text;
        std::vector<std::string> array;
    };
    const Case cases[] = {
        {"Mono8,Bayer8,Rgb24", {"Mono8", "Bayer8", "Rgb24"}},
        {"", {""}},
        {"a,,b", {"a", "b", ""}},
        {",a", {"a", ""}},
        {"a,", {"a", ""}},
        {",", {"", ""}},
        {"a, b", {"a", " b"}},
        {",,,", {"", "", "", ""}},
    };
    for (const Case &c : cases) {
        kusim_attr_text_reply("KuAttrRangeEnum", c.text, 0, 0);
        jobject holder = newObject("quillaxon/Ku$tStringList");
        EXPECT_EQ(get("AttrRangeEnum", camera, "PixelFormat", holder), 0) << c.text;
        EXPECT_EQ(arrayOf(holder), c.array) << '"' << c.text << '"';
        // Count includes the trailing empty entries, so it is the length of the array and not the
        // number of real names: ",a" gives 2.
        EXPECT_EQ(getInt(holder, "Count"), static_cast<jint>(c.array.size())) << c.text;
    }
}

// The library answers with code 0 in each case, and the failure comes afterwards in the bridge.
// Failing JNI calls give 10, a missing holder field gives 4, and in both cases the fields that
// exist keep their old contents.
TEST_F(TextAttributes, RangeFailuresLeaveTheHolder) {
    jobject camera = openCamera();
    struct Case {
        const char *failing;
        int after;
        const char *holderClass;
        int result;
    };
    // The number is again how many calls pass first. The bridge makes the empty string with
    // NewStringUTF before the names, so 0 hits that one, 1 would hit "a" and 2 hits "b".
    const Case cases[] = {
        {"NewObjectArray", 0, "quillaxon/testing/AttrHolders$OtherList", 10},
        {"NewStringUTF", 0, "quillaxon/testing/AttrHolders$OtherList", 10}, // the empty string
        {"NewStringUTF", 2, "quillaxon/testing/AttrHolders$OtherList", 10}, // the second name
        {"FindClass", 0, "quillaxon/testing/AttrHolders$OtherList", 10},
        {nullptr, 0, "quillaxon/testing/AttrHolders$ListNoCount", 4},
        {nullptr, 0, "quillaxon/testing/AttrHolders$ListNoArray", 4},
    };
    for (const Case &c : cases) {
        resetFailures();
        kusim_attr_text_reply("KuAttrRangeEnum", "a,b,c", 0, 0);
        jobject holder = newObject(c.holderClass);
        // The failure is armed only after the holder exists, so that constructing the holder
        // cannot use it up.
        if (c.failing) failCall(c.failing, c.after);
        EXPECT_EQ(get("AttrRangeEnum", camera, "PixelFormat", holder), c.result) << c.failing;
        // This holder has no Array to read, so its Count is checked instead. Still being 7 shows
        // that Count is not written when Array is missing.
        if (std::strstr(c.holderClass, "NoArray"))
            EXPECT_EQ(getInt(holder, "Count"), 7);
        else
            EXPECT_EQ(arrayOf(holder), std::vector<std::string>{"old"}) << c.failing;
        if (std::strstr(c.holderClass, "OtherList")) {
            EXPECT_EQ(getInt(holder, "Count"), 1);
        }
    }
    // The class lock was left on every path: another thread can take it.
    jclass peer = ku();
    // Java monitors are reentrant: the test's own thread could enter the lock again even if a
    // failing path had kept it. Only another thread can tell the difference.
    auto taken = std::async(std::launch::async, [peer] {
        JNIEnv *other = nullptr;
        // A JNIEnv belongs to one thread, so the new thread must attach to get its own before it
        // can try the monitor, and detach before it ends.
        if (vm()->AttachCurrentThread(reinterpret_cast<void **>(&other), nullptr) != JNI_OK) return false;
        bool ok = other->MonitorEnter(peer) == 0 && other->MonitorExit(peer) == 0;
        vm()->DetachCurrentThread();
        return ok;
    });
    // A lock still held would block MonitorEnter in the other thread. The time limit turns that
    // wait into a test failure.
    ASSERT_EQ(taken.wait_for(std::chrono::seconds(10)), std::future_status::ready) << "class lock still held";
    EXPECT_TRUE(taken.get());
}

// ---- the attribute list ---------------------------------------------------------

TEST_F(TextAttributes, ListsOfAnyLength) {
    jobject camera = openCamera();
    for (int n : {0, 1, 300, 1000}) {
        std::vector<std::string> names;
        std::vector<const char *> pointers;
        for (int i = 0; i < n; ++i) names.push_back("Attribute" + std::to_string(i));
        // The pointers are taken only once names is complete. Growing the vector can move its
        // strings and would leave earlier pointers dangling.
        for (auto &s : names) pointers.push_back(s.c_str());
        kusim_attr_list_reply(pointers.data(), pointers.size(), 0);
        jobject holder = newObject("quillaxon/testing/AttrHolders$OtherList");
        EXPECT_EQ(list(camera, holder), 0) << n;
        EXPECT_EQ(getInt(holder, "Count"), n);
        // For n = 0 this also demands an empty array and not a null one, since arrayOf would
        // report null as a single "<null>" entry.
        EXPECT_EQ(arrayOf(holder), names) << n;
    }
}

// The same rule as for ranges holds: Array and Count are both written or both left alone, whether
// a JNI call fails, a field is missing or the library returns an error.
TEST_F(TextAttributes, ListFailuresLeaveTheHolder) {
    jobject camera = openCamera();
    const char *names[] = {"A", "B", "C", "D", "E", "F"};
    struct Case {
        const char *failing;
        int after;
        const char *holderClass;
        int result;
    };
    // As in the range call, the empty string is made first. Call 0 is that string, call 1 makes
    // "A" and call 5 makes "E", so one case fails at the first name and another after four names
    // are done.
    const Case cases[] = {
        {"NewStringUTF", 5, "quillaxon/testing/AttrHolders$OtherList", 10}, // name "E"
        {"NewStringUTF", 1, "quillaxon/testing/AttrHolders$OtherList", 10}, // the first name
        {"NewObjectArray", 0, "quillaxon/testing/AttrHolders$OtherList", 10},
        {"EnsureLocalCapacity", 0, "quillaxon/testing/AttrHolders$OtherList", 10},
        {nullptr, 0, "quillaxon/testing/AttrHolders$ListNoCount", 4},
        {nullptr, 0, "quillaxon/testing/AttrHolders$ListNoArray", 4},
    };
    for (const Case &c : cases) {
        resetFailures();
        kusim_attr_list_reply(names, 6, 0);
        jobject holder = newObject(c.holderClass);
        if (c.failing) failCall(c.failing, c.after);
        EXPECT_EQ(list(camera, holder), c.result) << c.failing << " " << c.after;
        if (std::strstr(c.holderClass, "NoArray"))
            EXPECT_EQ(getInt(holder, "Count"), 7);
        else
            EXPECT_EQ(arrayOf(holder), std::vector<std::string>{"old"});
        if (std::strstr(c.holderClass, "OtherList")) {
            EXPECT_EQ(getInt(holder, "Count"), 1);
        }
    }
    // The names are supplied together with an error code. The code wins and the names are ignored,
    // so the holder keeps its Count of 1.
    kusim_attr_list_reply(names, 6, kuErrCameraGone);
    jobject holder = newObject("quillaxon/testing/AttrHolders$OtherList");
    EXPECT_EQ(list(camera, holder), kuErrCameraGone);
    EXPECT_EQ(getInt(holder, "Count"), 1);
}

// ---- metadata -----------------------------------------------------------------

TEST_F(TextAttributes, MetadataIsCopiedAsTheLibraryGivesIt) {
    jobject camera = openCamera();
    struct Case {
        uint32_t datatype;
        uint64_t flags;
        const char *category, *impact;
        int ordinal;
        jint flagsSeen;
    };
    // The library's flags have 64 bits and the Java field 32, so only the low half arrives:
    // 0x0000000100000005 is seen as 5. 0xFFFFFFFF80000001 is seen as 0x80000001, which is negative
    // as a Java int. An ordinal of -1 stands for a null Datatype.
    const Case cases[] = {
        {kuTypeFloat32, 0x0000000100000005ull, "/Controls", "Gain,FrameRate", kuTypeFloat32, 5},
        {kuTypeRaw, 0xFFFFFFFF80000001ull, "", "", kuTypeRaw, static_cast<jint>(0x80000001u)},
        {99, 3, "/X", "Y", -1, 3},               // no tDatatype constant: null
        {kuTypeString, 1, nullptr, nullptr, kuTypeString, 1}, // null texts: null
    };
    for (const Case &c : cases) {
        tKuAttributeInfo record{};
        record.Datatype = c.datatype;
        record.Flags = c.flags;
        record.Category = c.category;
        record.Impact = c.impact;
        kusim_attr_info_reply(&record, 0);
        jobject info = newObject("quillaxon/Ku$tAttributeInfo");
        EXPECT_EQ(get("AttrInfo", camera, "Gain", info), 0);
        EXPECT_EQ(ordinal(getObject(info, "Datatype", "Lquillaxon/Ku$tDatatype;")), c.ordinal);
        EXPECT_EQ(getInt(info, "Flags"), c.flagsSeen);
        EXPECT_EQ(getString(info, "Category"), c.category ? c.category : "<null>");
        EXPECT_EQ(getString(info, "Impact"), c.impact ? c.impact : "<null>");
    }
    // A text the VM cannot make: that field null, the others written.
    tKuAttributeInfo record{};
    record.Datatype = kuTypeEnum;
    record.Flags = 1;
    record.Category = "/ImageFormat";
    record.Impact = "PayloadSize";
    kusim_attr_info_reply(&record, 0);
    jobject info = newObject("quillaxon/Ku$tAttributeInfo");
    // The first NewStringUTF of the call is the one that fails, and it belongs to Category. Impact
    // is made after it and must still arrive.
    failCall("NewStringUTF");
    EXPECT_EQ(get("AttrInfo", camera, "Gain", info), 0);
    EXPECT_EQ(getString(info, "Category"), "<null>");
    EXPECT_EQ(getString(info, "Impact"), "PayloadSize");
    EXPECT_EQ(ordinal(getObject(info, "Datatype", "Lquillaxon/Ku$tDatatype;")), kuTypeEnum);
}

// A library that answers 0 without filling the record: zeros (null texts,
// the first data type), not the bytes an earlier call left on the stack.
TEST_F(TextAttributes, MetadataThatTheLibraryDidNotFillReadsAsZero) {
    jobject camera = openCamera();
    tKuAttributeInfo record{};
    record.Datatype = kuTypeString;
    record.Flags = 0x1234;
    record.Category = "/Stale";
    record.Impact = "Stale";
    kusim_attr_info_reply(&record, 0);
    jobject info = newObject("quillaxon/Ku$tAttributeInfo");
    ASSERT_EQ(get("AttrInfo", camera, "Gain", info), 0);
    // The test proves something only if the first call really handled non-zero data, so it stops
    // here when the stale record did not get through.
    ASSERT_EQ(getString(info, "Category"), "/Stale");
    kusim_attr_unfilled_reply("KuAttrInfo");
    jobject fresh = newObject("quillaxon/Ku$tAttributeInfo");
    ASSERT_EQ(get("AttrInfo", camera, "Gain", fresh), 0);
    // Ordinal 0 is the constant for a zero data type, which is different from the -1 that a null
    // Datatype would give.
    EXPECT_EQ(ordinal(getObject(fresh, "Datatype", "Lquillaxon/Ku$tDatatype;")), 0);
    EXPECT_EQ(getInt(fresh, "Flags"), 0);
    EXPECT_EQ(getString(fresh, "Category"), "<null>");
    EXPECT_EQ(getString(fresh, "Impact"), "<null>");
}

// In contrast to the value and list holders, a missing field here still returns 0. None of the
// fields that do exist is written: Datatype, Flags and Category all keep the values the holder
// started with.
TEST_F(TextAttributes, MetadataWithAMissingFieldWritesNothing) {
    jobject camera = openCamera();
    jobject info = newObject("quillaxon/testing/AttrHolders$InfoNoImpact");
    EXPECT_EQ(get("AttrInfo", camera, "Width", info), 0);
    EXPECT_EQ(ordinal(getObject(info, "Datatype", "Lquillaxon/Ku$tDatatype;")), kuTypeRaw);
    EXPECT_EQ(getInt(info, "Flags"), 99);
    EXPECT_EQ(getString(info, "Category"), "old");
    // With a complete holder but a failing library call, the library's code is returned and the
    // fields stay as constructed.
    kusim_fail_next("KuAttrInfo", kuErrUnknownAttribute);
    jobject full = newObject("quillaxon/Ku$tAttributeInfo");
    EXPECT_EQ(get("AttrInfo", camera, "Width", full), kuErrUnknownAttribute);
    EXPECT_EQ(getString(full, "Category"), "<null>");
}

// ---- the simulated cameras ------------------------------------------------------

TEST_F(TextAttributes, PixelFormatSetsBitDepthAndPayload) {
    jobject camera = openCamera(); // colour camera, Bayer8, 12-bit sensor
    EXPECT_EQ(value("AttrEnumGet", camera, "PixelFormat"), "Bayer8");
    EXPECT_EQ(value("AttrEnumGet", camera, "BayerPattern"), "RGGB");
    EXPECT_EQ(code(callObject("AttrIsAvailable", "(Ljava/lang/Object;Ljava/lang/String;)Lquillaxon/Ku$tError;",
                              camera, str("BayerPattern"))),
              0);
    struct Case {
        const char *format;
        jlong bitDepth, payload;
    };
    // Payload is the 640 x 480 image, 307200 pixels, times the bytes per pixel: 614400 for Mono16,
    // 921600 for Rgb24 and 460800 for Yuv411 at one and a half. The 16-bit formats report the
    // sensor's 12 bits as depth. Mono8 comes last on purpose: the checks after the loop need a
    // format without a Bayer pattern.
    const Case cases[] = {{"Mono16", 12, 640 * 480 * 2}, {"Rgb24", 8, 640 * 480 * 3},
                          {"Yuv411", 8, 640 * 480 * 3 / 2}, {"Bayer16", 12, 640 * 480 * 2},
                          {"Mono8", 8, 640 * 480}};
    for (const Case &c : cases) {
        EXPECT_EQ(set("AttrEnumSet", camera, "PixelFormat", c.format), 0) << c.format;
        EXPECT_EQ(value("AttrEnumGet", camera, "PixelFormat"), c.format);
        EXPECT_EQ(uint(camera, "BitDepth"), c.bitDepth) << c.format;
        EXPECT_EQ(uint(camera, "PayloadSize"), c.payload) << c.format;
    }
    EXPECT_EQ(code(callObject("AttrIsAvailable", "(Ljava/lang/Object;Ljava/lang/String;)Lquillaxon/Ku$tError;",
                              camera, str("BayerPattern"))),
              kuErrUnavailable);
    EXPECT_EQ(set("AttrEnumSet", camera, "PixelFormat", "Rgb48"), kuErrOutOfRange); // not offered
    // Names are matched with their case, so "mono8" is refused although "Mono8" is offered.
    EXPECT_EQ(set("AttrEnumSet", camera, "PixelFormat", "mono8"), kuErrOutOfRange);
    EXPECT_EQ(set("AttrEnumSet", camera, "BayerPattern", "GBRG"), kuErrNotWritable);
    // PixelFormat is an enumeration, so the string setter is refused by type even though the value
    // itself would be valid.
    EXPECT_EQ(set("AttrStringSet", camera, "PixelFormat", "Mono8"), kuErrWrongType);
    EXPECT_EQ(set("AttrEnumSet", camera, "NoSuchThing", "Mono8"), kuErrUnknownAttribute);
}

// The names that the range call lists are the ones the setter takes: "Triggered" is in the list
// and is stored, "Burst" is not and is refused.
TEST_F(TextAttributes, EnumRangesListTheAcceptedNames) {
    jobject camera = openCamera(0x8000000000000042ull); // mono camera
    jobject holder = newObject("quillaxon/Ku$tStringList");
    EXPECT_EQ(get("AttrRangeEnum", camera, "PixelFormat", holder), 0);
    EXPECT_EQ(arrayOf(holder), (std::vector<std::string>{"Mono16", "Mono8"}));
    // The same holder is used again, so a successful call must replace the whole previous array
    // and not add to it.
    EXPECT_EQ(get("AttrRangeEnum", camera, "AcquisitionMode", holder), 0);
    EXPECT_EQ(arrayOf(holder), (std::vector<std::string>{"Continuous", "SingleFrame", "Triggered"}));
    EXPECT_EQ(set("AttrEnumSet", camera, "AcquisitionMode", "Triggered"), 0);
    EXPECT_EQ(value("AttrEnumGet", camera, "AcquisitionMode"), "Triggered");
    EXPECT_EQ(set("AttrEnumSet", camera, "AcquisitionMode", "Burst"), kuErrOutOfRange);
    EXPECT_EQ(get("AttrRangeEnum", camera, "Width", holder), kuErrWrongType);
}

TEST_F(TextAttributes, DeviceStrings) {
    jobject camera = openCamera();
    EXPECT_EQ(value("AttrStringGet", camera, "DeviceSerial"), "KU1240C-0101");
    EXPECT_EQ(value("AttrStringGet", camera, "DeviceModel"), "KU-1240C");
    EXPECT_EQ(value("AttrStringGet", camera, "DeviceFirmware"), "1.4.0");
    EXPECT_EQ(set("AttrStringSet", camera, "DeviceSerial", "X"), kuErrNotWritable);
    EXPECT_EQ(set("AttrStringSet", camera, "DeviceName", "Line 3 camera"), 0);
    EXPECT_EQ(value("AttrStringGet", camera, "DeviceName"), "Line 3 camera");
    // 52 characters are one too many for the name. The 51 accepted at the end of the test mark the
    // other side of the limit.
    EXPECT_EQ(set("AttrStringSet", camera, "DeviceName", std::string(52, 'n').c_str()), kuErrOutOfRange);
    EXPECT_EQ(set("AttrStringSet", camera, "UserData", "00ff10"), 0);
    EXPECT_EQ(value("AttrStringGet", camera, "UserData"), "00ff10");
    // The character g is not a hexadecimal digit, while the value accepted above consists of such
    // digits only.
    EXPECT_EQ(set("AttrStringSet", camera, "UserData", "0g"), kuErrOutOfRange);
    // A 51-byte name needs 52 bytes: within the first buffer. A longer text
    // from the library goes through the second call (see the protocol tests).
    EXPECT_EQ(set("AttrStringSet", camera, "DeviceName", std::string(51, 'n').c_str()), 0);
    EXPECT_EQ(value("AttrStringGet", camera, "DeviceName"), std::string(51, 'n'));
}

// The simulator's own size protocol, at the library level.
TEST_F(TextAttributes, LibraryReportsTheNeededSize) {
    jobject camera = openCamera();
    // These calls go directly to the library, which knows the camera by the handle the bridge
    // stored in the Java object.
    KuHandle handle = static_cast<KuHandle>(getLong(camera, "Handle"));
    char buffer[8];
    KuUint size = 0;
    EXPECT_EQ(KuAttrStringGet(handle, "DeviceSerial", buffer, 8, &size), kuErrBufferTooSmall);
    EXPECT_EQ(size, 13u); // "KU1240C-0101" and its NUL
    EXPECT_EQ(KuAttrStringGet(handle, "DeviceSerial", buffer, 8, nullptr), kuErrBufferTooSmall);
    // Cleared so that the size checked next must come from the range call and not from the 13
    // reported above.
    size = 0;
    // A short buffer is kuErrInvalidArgument for the range call but kuErrBufferTooSmall for the
    // getters. This is the difference behind the bridge's separate retry rules.
    EXPECT_EQ(KuAttrRangeEnum(handle, "BayerPattern", buffer, 8, &size), kuErrInvalidArgument);
    // Four names of 4 characters, 3 commas and the NUL make 20, and the call below succeeds with
    // exactly that length.
    EXPECT_EQ(size, 20u);
    char big[32];
    EXPECT_EQ(KuAttrRangeEnum(handle, "BayerPattern", big, 20, nullptr), 0);
    EXPECT_STREQ(big, "RGGB,GBRG,GRBG,BGGR");
    // "Bayer8" and its NUL take 7 bytes, so a length of 7 just fits and 6 fails while reporting
    // the 7 needed.
    EXPECT_EQ(KuAttrEnumGet(handle, "PixelFormat", big, 7, &size), 0);
    EXPECT_STREQ(big, "Bayer8");
    EXPECT_EQ(KuAttrEnumGet(handle, "PixelFormat", big, 6, &size), kuErrBufferTooSmall);
    EXPECT_EQ(size, 7u);
}

// The simulator's list and metadata are checked against each other first, then a few attributes
// are compared in full.
TEST_F(TextAttributes, TheCamerasListAndMetadata) {
    jobject camera = openCamera();
    jobject holder = newObject("quillaxon/Ku$tStringList");
    EXPECT_EQ(list(camera, holder), 0);
    std::vector<std::string> names = arrayOf(holder);
    EXPECT_EQ(getInt(holder, "Count"), static_cast<jint>(names.size()));
    // Every attribute has metadata; together they cover every data type but Unknown.
    std::vector<bool> seen(kuTypeCount, false);
    for (const std::string &name : names) {
        // Every pass creates an info object, strings and a Datatype reference. The frame frees
        // them at the end of the pass, so their number does not grow with the list.
        LocalFrame frame;
        jobject info = newObject("quillaxon/Ku$tAttributeInfo");
        ASSERT_EQ(get("AttrInfo", camera, name.c_str(), info), 0) << name;
        int type = ordinal(getObject(info, "Datatype", "Lquillaxon/Ku$tDatatype;"));
        // A null Datatype gives -1 and the first data type gives 0. Both must stop the test here,
        // before type is used as an index into seen.
        ASSERT_GT(type, 0) << name;
        seen[type] = true;
        EXPECT_EQ(getString(info, "Category").substr(0, 1), "/") << name;
        EXPECT_NE(getInt(info, "Flags"), 0) << name;
    }
    for (int t = kuTypeCommand; t < kuTypeCount; ++t) EXPECT_TRUE(seen[t]) << "no attribute of type " << t;

    struct Case {
        const char *name;
        int type;
        jint flags;
        const char *category, *impact;
    };
    const Case cases[] = {
        {"Width", kuTypeUint32, kuFlagRead | kuFlagWrite, "/ImageFormat", "PayloadSize,RegionX"},
        {"SensorWidth", kuTypeUint32, kuFlagRead | kuFlagConst, "/ImageFormat", ""},
        {"StatFramesDropped", kuTypeUint32, kuFlagRead | kuFlagVolatile, "/Stats", ""},
        {"PixelFormat", kuTypeEnum, kuFlagRead | kuFlagWrite, "/ImageFormat", "BitDepth,PayloadSize,BayerPattern"},
        {"AcquisitionStart", kuTypeCommand, kuFlagWrite, "/Acquisition", "Width,Height,RegionX,RegionY,PixelFormat"},
        {"ExposureValue", kuTypeFloat32, kuFlagRead | kuFlagWrite | kuFlagVolatile, "/Controls", ""}, // moved by ExposureAuto
        {"FreeRun", kuTypeBoolean, kuFlagRead | kuFlagWrite, "/Acquisition", "FrameRate"},
        {"UserData", kuTypeRaw, kuFlagRead | kuFlagWrite, "/Info", ""},
        {"DeviceName", kuTypeString, kuFlagRead | kuFlagWrite, "/Info", ""},
    };
    for (const Case &c : cases) {
        // A new object for each case makes sure that a field left unwritten cannot pass with the
        // previous attribute's value.
        jobject info = newObject("quillaxon/Ku$tAttributeInfo");
        ASSERT_EQ(get("AttrInfo", camera, c.name, info), 0) << c.name;
        EXPECT_EQ(ordinal(getObject(info, "Datatype", "Lquillaxon/Ku$tDatatype;")), c.type) << c.name;
        EXPECT_EQ(getInt(info, "Flags"), c.flags) << c.name;
        EXPECT_EQ(getString(info, "Category"), c.category) << c.name;
        EXPECT_EQ(getString(info, "Impact"), c.impact) << c.name;
    }
    jobject info = newObject("quillaxon/Ku$tAttributeInfo");
    EXPECT_EQ(get("AttrInfo", camera, "NoSuchThing", info), kuErrUnknownAttribute);
}

} // namespace
