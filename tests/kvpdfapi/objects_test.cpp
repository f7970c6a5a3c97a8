// PDF objects: accessors, modification, cloning, and the indirect-object holder.
#include "pdf_test_util.h"

#include "support/kv_failing_allocator.h"

#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <vector>

using kvtest::I;
using kvtest::PdfValueJson;

namespace {

// Parses one object from text; the caller releases it.
CPDF_Object* Parse(const std::string& text, CPDF_IndirectObjects* holder = nullptr) {
    // The file and the parser end with this call, so the object returned must not depend on
    // either. Without a holder, a reference in the text stays unresolved.
    kvtest::MemoryFileRead file(text);
    CPDF_SyntaxParser parser;
    parser.InitParser(&file, 0);
    return parser.GetObject(holder, 0, 0, 0, nullptr);
}

// A holder over a text of "N G obj ... endobj" objects.
struct Document {
    // The holder is given the parser's address, so the parser is declared first: it is built
    // before the holder and destroyed after it.
    explicit Document(const std::string& text) : parser(text), holder(&parser) {}
    // The object stays the holder's, so the tests do not free what they get here.
    CPDF_Object* Get(uint32_t objnum) { return holder.GetIndirectObject(objnum); }
    kvtest::ScanDocParser parser;
    CPDF_IndirectObjects holder;
};

TEST(PdfObject, AccessorsConvertBetweenKinds) {
    CPDF_Object* array = Parse("[3.9 -3.9 7 false true (text) /Name [1] << >> null 3000000000.0 -3000000000.0]");
    ASSERT_NE(array, nullptr);
    CPDF_Array* a = array->AsArray();
    ASSERT_NE(a, nullptr);
    // Reals are cut toward zero: 3.9 gives 3 and -3.9 gives -3, where rounding down would give -4.
    EXPECT_EQ(a->GetInteger(0), 3);
    EXPECT_EQ(a->GetInteger(1), -3);
    EXPECT_EQ(a->GetNumber(2), 7.0f);
    EXPECT_EQ(a->GetString(2), CKV_BStringView("7"));
    EXPECT_EQ(a->GetString(3), CKV_BStringView("false"));
    EXPECT_EQ(a->GetInteger(4), 1);
    EXPECT_EQ(a->GetString(5), CKV_BStringView("text"));
    EXPECT_EQ(a->GetString(6), CKV_BStringView("Name"));
    // A name has text but no number, so the integer is the neutral 0. The array at index 7
    // likewise has no text and gives an empty string.
    EXPECT_EQ(a->GetInteger(6), 0);
    EXPECT_EQ(a->GetString(7), CKV_BStringView(""));
    EXPECT_EQ(a->GetArray(7)->GetCount(), 1);
    EXPECT_NE(a->GetDict(8), nullptr);
    // Index 7 holds an array. A typed getter answers null for another kind instead of casting it.
    EXPECT_EQ(a->GetDict(7), nullptr);
    EXPECT_EQ(a->GetNumber(9), 0.0f);
    // 3000000000 is above 2147483647, the largest 32-bit integer, and its negative is below the
    // smallest, so each stops at its limit.
    EXPECT_EQ(a->GetInteger(10), INT32_MAX) << "saturated, not undefined";
    EXPECT_EQ(a->GetInteger(11), INT32_MIN);
    // Out of range: the neutral values.
    EXPECT_EQ(a->GetAt(-1), nullptr);
    // The array has twelve elements, so index 12 is the first one past the end.
    EXPECT_EQ(a->GetAt(a->GetCount()), nullptr);
    EXPECT_EQ(a->GetInteger(99), 0);
    EXPECT_EQ(a->GetString(99).GetLength(), 0);
    array->Release();
}

TEST(PdfObject, DictionaryDefaultsAndKinds) {
    CPDF_Object* obj = Parse("<< /Rotate /R90 /Flag true /Num 5 /Arr [1 2 3] /N null >>");
    CPDF_Dictionary* dict = obj->GetDict();
    // The default stands in for a missing key only. /Rotate is present as a name, which reads as
    // 0, so the 7 is not used.
    EXPECT_EQ(dict->GetIntegerOr("Rotate", 7), 0) << "present, of another kind";
    EXPECT_EQ(dict->GetIntegerOr("Missing", 7), 7);
    EXPECT_EQ(dict->GetIntegerOr("Num", 7), 5);
    EXPECT_EQ(dict->GetBooleanOr("Flag", 0), 1);
    // Unlike the integer getter, this one also gives the default when the key holds another kind:
    // the number 5 is not taken as true.
    EXPECT_EQ(dict->GetBooleanOr("Num", 2), 2);
    EXPECT_EQ(dict->KeyExist("N"), 1) << "a null value is present";
    EXPECT_EQ(dict->KeyExist("Missing"), 0);
    EXPECT_EQ(dict->GetArray("Rotate"), nullptr);
    EXPECT_EQ(dict->GetStream("Arr"), nullptr);
    obj->Release();
}

TEST(PdfObject, RectanglesAndMatricesNeedTheirExactElementCount) {
    // In both rows of four numbers the expected rectangle takes elements 0, 2, 1 and 3 in that
    // order, so the second row shows that corners given the other way round are not sorted. Any
    // other count gives the empty rectangle, and any count but six gives the default matrix.
    struct Case {
        const char* text;
        CKV_RealRect rect;
        CKV_AffineMatrix matrix;
    } cases[] = {
        {"[10 20 30 40]", CKV_RealRect(10, 30, 20, 40), CKV_AffineMatrix()},
        {"[30 40 10 20]", CKV_RealRect(30, 10, 40, 20), CKV_AffineMatrix()},
        {"[1 2 3]", CKV_RealRect(), CKV_AffineMatrix()},
        {"[1 2 3 4 5]", CKV_RealRect(), CKV_AffineMatrix()},
        {"[2 0 0 2 5 6]", CKV_RealRect(), CKV_AffineMatrix(2, 0, 0, 2, 5, 6)},
    };
    for (const Case& c : cases) {
        CPDF_Object* obj = Parse(c.text);
        CKV_RealRect rect = obj->AsArray()->GetRect();
        CKV_AffineMatrix m = obj->AsArray()->GetMatrix();
        EXPECT_EQ(rect.left, c.rect.left) << c.text;
        EXPECT_EQ(rect.right, c.rect.right) << c.text;
        EXPECT_EQ(rect.bottom, c.rect.bottom) << c.text;
        EXPECT_EQ(rect.top, c.rect.top) << c.text;
        EXPECT_EQ(m.a, c.matrix.a) << c.text;
        EXPECT_EQ(m.d, c.matrix.d) << c.text;
        EXPECT_EQ(m.e, c.matrix.e) << c.text;
        EXPECT_EQ(m.f, c.matrix.f) << c.text;
        obj->Release();
    }
    CPDF_Object* dict = Parse("<< /Box [0 0 612 792] /M 5 >>");
    // The last of the four numbers is the top. A key holding a plain number gives an empty
    // rectangle, and a missing matrix gives the identity, whose first element is 1.
    EXPECT_EQ(dict->GetDict()->GetRect("Box").top, 792.0f);
    EXPECT_EQ(dict->GetDict()->GetRect("M").top, 0.0f);
    EXPECT_EQ(dict->GetDict()->GetMatrix("Missing").a, 1.0f);
    dict->Release();
}

TEST(PdfObject, SettingAndReplacingKeys) {
    // The object comes from a document because it then starts unmodified, so the flag tested below
    // can only come from the edits made here.
    Document doc("1 0 obj << /W 1 /Width 2 /Keep [5] >> endobj");
    CPDF_Object* obj = doc.Get(1);
    CPDF_Dictionary* dict = obj->GetDict();
    CPDF_Object* keep = dict->GetElement("Keep");
    // Replacing a value normally frees the old one. Here old and new are the same object, so
    // freeing it would leave the key pointing at freed memory.
    dict->SetAt("Keep", keep);
    EXPECT_EQ(dict->GetElement("Keep"), keep) << "setting the value a key holds changes nothing";
    EXPECT_FALSE(obj->IsModified());

    // The value 1 moves from W to Width and pushes out the 2 held there, so three entries become
    // two: Width and Keep.
    dict->ReplaceKey("W", "Width");
    EXPECT_EQ(dict->KeyExist("W"), 0);
    EXPECT_EQ(dict->GetInteger("Width"), 1);
    EXPECT_EQ(dict->GetCount(), 2);
    EXPECT_TRUE(obj->IsModified());

    // Storing null removes the key, which differs from storing a PDF null object: that would leave
    // the key present.
    dict->SetAt("Keep", nullptr);
    EXPECT_EQ(dict->KeyExist("Keep"), 0);
    dict->SetAtNumber("F", 0.5f);
    dict->SetAtName("Nm", CKV_BString("X", -1));
    dict->SetAtString("St", CKV_BString("Y", -1));
    dict->RemoveAt("Missing");
    // F takes the place of the removed W entry.
    EXPECT_EQ(PdfValueJson(obj), "{\"d\": {\"F\": {\"r\": 0.5}, \"Width\": " + I(1) + ", \"Nm\": " + kvtest::N("X") +
                                     ", \"St\": " + kvtest::S("Y") + "}}");
}

TEST(PdfObject, SetOrAddValueStoresAsLookingUpThenSettingOrAdding) {
    // Each store is made twice, on equal dictionaries: by SetOrAddValue, and by KeyExist followed
    // by SetAt or AddValue. Entries, flags, parents and the blocks left must come out the same.
    const std::string long40(40, 'L');
    struct Case {
        const char* name;
        std::string dict;  // the store goes into its /Kid when it has one
        // Runs on the target dictionary before anything is counted, to bring about states that the
        // text alone does not give, such as an entry without a value or a removed one.
        std::function<void(CPDF_Dictionary*)> prepare;
        std::string key;
        bool bSameValue;  // the value stored is the one the key holds
        long failFrom;    // the allocation request (counted from the store) from which all fail; 0 none
        bool bStored;
    };
    // Ten entries are more than a dictionary holds in itself. The last case shows the edge: with
    // K0 to K7 in place, K8 is the first key that needs a new block.
    const std::string ten = "<< /K0 0 /K1 1 /K2 2 /K3 3 /K4 4 /K5 5 /K6 6 /K7 7 /K8 8 /K9 9 >>";
    const Case cases[] = {
        {"new key", "<< /A 1 /B 2 >>", nullptr, "C", false, 0, true},
        {"repeated key", "<< /A 1 /B [2] /C 3 >>", nullptr, "B", false, 0, true},
        {"the value the key holds", "<< /A 1 /B [2] >>", nullptr, "B", true, 0, true},
        {"inner dictionary", "<< /Kid << /A 1 >> >>", nullptr, "A", false, 0, true},
        {"key added with no value", "<< /A 1 >>",
         [](CPDF_Dictionary* d) { ASSERT_TRUE(d->AddValue("N", nullptr)); }, "N", false, 0, true},
        {"removed key", "<< /A 1 /B 2 >>", [](CPDF_Dictionary* d) { d->RemoveAt("A"); }, "A", false, 0, true},
        {"long key", "<< /" + long40 + " 1 /B 2 >>", nullptr, long40, false, 0, true},
        {"new long key", "<< /A 1 >>", nullptr, long40, false, 0, true},
        {"past the inline entries", ten, nullptr, "K9", false, 0, true},
        {"new key past the inline entries", ten, nullptr, "K10", false, 0, true},
        {"key too long", "<< /A 1 >>", nullptr, std::string(65536, 'x'), false, 0, false},
        {"no memory for a long key", "<< /A 1 >>", nullptr, long40, false, 1, false},
        {"no memory for the first segment", "<< /K0 0 /K1 1 /K2 2 /K3 3 /K4 4 /K5 5 /K6 6 /K7 7 >>", nullptr, "K8",
         false, 1, false},
    };
    // What one way of storing leaves behind. The two ways must agree on all of it, including the
    // change in live blocks, which tells whether the same values were freed.
    struct Outcome {
        bool bStored;
        std::string json;
        bool bModified;
        bool bParentSet;
        long blocksLeft;
    };
    // Heap objects show which values were freed; a document's objects start unmodified.
    for (bool bInDocument : {false, true}) {
        for (const Case& c : cases) {
            // Indexed by bOneScan: entry 1 is the result of SetOrAddValue, entry 0 that of looking
            // up first.
            Outcome outcomes[2];
            for (bool bOneScan : {true, false}) {
                // Declared before the document, so it outlives it and sees its blocks freed. A new
                // scope and a new dictionary for each run keep one store from affecting the other.
                CKV_FailingAllocatorScope scope;
                Document doc("1 0 obj " + c.dict + " endobj");
                CPDF_Object* top = bInDocument ? doc.Get(1) : Parse(c.dict);
                ASSERT_NE(top, nullptr) << c.name;
                CPDF_Dictionary* dict = top->GetDict();
                // Moving to the inner dictionary tests that a change made there is reported the
                // same way by the outer object, whose flag is the one read below.
                if (CPDF_Dictionary* kid = dict->GetDict("Kid")) {
                    dict = kid;
                }
                if (c.prepare) {
                    c.prepare(dict);
                }
                const CKV_BStringView key(c.key.data(), static_cast<int>(c.key.size()));
                // The new value is parsed before the count is taken and before failures begin, so
                // only the requests of the store itself are counted or refused.
                CPDF_Object* value = c.bSameValue ? dict->GetElement(key) : Parse("(new)");
                const long before = scope.LiveBlocks();
                scope.FailAt(c.failFrom, true);
                bool bStored;
                if (bOneScan) {
                    bStored = dict->SetOrAddValue(key, value);
                } else if (dict->KeyExist(key)) {
                    dict->SetAt(key, value);
                    // The lookup tells whether SetAt stored the value, since its own result is not
                    // used.
                    bStored = dict->GetElement(key) == value;
                } else {
                    bStored = dict->AddValue(key, value);
                }
                // Failures must stop here, before the results are gathered and the objects
                // released.
                scope.FailAt(0);
                // bStored is tested before the value's parent is read, because a value that was
                // not stored may already be freed.
                outcomes[bOneScan] = {bStored, PdfValueJson(top), top->IsModified(),
                                      bStored && value->GetParent() == dict, scope.LiveBlocks() - before};
                // Only the separately parsed object is the test's to release; a document's object
                // goes with its holder.
                if (!bInDocument) {
                    top->Release();
                }
            }
            const std::string name = std::string(c.name) + (bInDocument ? " in a document" : "");
            // The expected answer is compared with SetOrAddValue alone. The next check carries it
            // over to the other way of storing.
            EXPECT_EQ(outcomes[1].bStored, c.bStored) << name;
            EXPECT_EQ(outcomes[1].bStored, outcomes[0].bStored) << name;
            EXPECT_EQ(outcomes[1].json, outcomes[0].json) << name;
            EXPECT_EQ(outcomes[1].bModified, outcomes[0].bModified) << name;
            EXPECT_EQ(outcomes[1].bParentSet, c.bStored) << name;
            EXPECT_EQ(outcomes[1].blocksLeft, outcomes[0].blocksLeft) << name;
        }
    }
}

TEST(PdfObject, ArrayModification) {
    CPDF_Object* obj = Parse("[1 2 3]");
    CPDF_Array* array = obj->AsArray();
    array->SetAt(1, new CPDF_Number(20));
    auto* stray = new CPDF_Number(99);
    array->SetAt(3, stray);  // out of range: nothing stored
    // SetAt took no ownership of the object it could not store, so it is still the caller's to
    // free.
    stray->Release();
    // Index 0 drops the 1. Index 5 is past the end and changes nothing, which leaves 20 and 3.
    array->RemoveAt(0);
    array->RemoveAt(5);
    array->AddName(CKV_BString("N", -1));
    // With no holder the reference cannot be followed, but it still keeps its object number, which
    // is what the text form shows.
    array->AddReference(nullptr, 4);
    EXPECT_EQ(PdfValueJson(obj), "{\"a\": [" + I(20) + ", " + I(3) + ", " + kvtest::N("N") + ", {\"ref\": 4}]}");
    obj->Release();
}

// A long array grows its storage geometrically: 60,000 additions need few allocations.
TEST(PdfObject, LongArraysGrowInFewSteps) {
    constexpr int kCount = 60000;
    std::vector<CPDF_Object*> names;
    // The names are made before counting starts, so the requests counted below come from the array
    // alone.
    for (int i = 0; i < kCount; ++i) {
        names.push_back(CPDF_Name::Create(CKV_BString("N", -1)));
    }
    CPDF_Array* array = CPDF_Array::Create();
    CKV_FailingAllocatorScope counting;
    for (CPDF_Object* name : names) {
        ASSERT_TRUE(array->Add(name));
    }
    // Doubling from 4 elements passes 60,000 after 14 steps, and growing by half after 24, so 40
    // leaves room for either. Growth by a fixed small amount would need thousands.
    EXPECT_LT(counting.Requests(), 40);
    EXPECT_EQ(array->GetCount(), kCount);
    array->Release();
}

// Every change to an array, around the four elements it holds in itself and past them, keeps
// the same elements as a vector would.
TEST(PdfObject, ArrayMatchesAVectorThroughEveryChange) {
    // The fixed seed makes each run draw the same changes, so a failure can be repeated.
    std::mt19937 random(11);
    for (int round = 0; round < 40; ++round) {
        CPDF_Array* array = CPDF_Array::Create();
        // The numbers the array should hold, with -1 for a name. Stored numbers run from 0 to
        // 1005, so -1 cannot be mistaken for one of them.
        std::vector<int> model;
        for (int step = 0; step < 60; ++step) {
            const int value = static_cast<int>(random() % 1000);
            switch (random() % 5) {
                case 0:
                    ASSERT_TRUE(array->AddInteger(value));
                    model.push_back(value);
                    break;
                case 1: {  // a batch, as the parser stores them
                    std::vector<CPDF_Object*> batch;
                    // A batch has 0 to 6 objects, so it may be empty, and it may cross from the
                    // four inner places to a separate block in one call.
                    for (int i = static_cast<int>(random() % 7); i > 0; --i) {
                        batch.push_back(new CPDF_Number(value + i));
                        model.push_back(value + i);
                    }
                    ASSERT_TRUE(array->AddAll(batch.data(), static_cast<int>(batch.size())));
                    break;
                }
                case 2: {
                    // Gives -1 up to the size itself. With 3 elements the draw is 0 to 4 and the
                    // index -1 to 3, so both ends are also tried just out of range.
                    const int at = static_cast<int>(random() % (model.size() + 2)) - 1;
                    array->RemoveAt(at);
                    if (at >= 0 && at < static_cast<int>(model.size())) {
                        model.erase(model.begin() + at);
                    }
                    break;
                }
                case 3: {
                    const int at = static_cast<int>(random() % (model.size() + 2)) - 1;
                    auto* number = new CPDF_Number(value);
                    array->SetAt(at, number);
                    if (at >= 0 && at < static_cast<int>(model.size())) {
                        model[at] = value;
                    } else {
                        number->Release();  // out of range: not stored
                    }
                    break;
                }
                default:
                    ASSERT_TRUE(array->AddName(CKV_BString("N", -1)));
                    model.push_back(-1);
            }
            ASSERT_EQ(array->GetCount(), static_cast<int>(model.size()));
            for (int i = 0; i < array->GetCount(); ++i) {
                const CPDF_Object* element = array->GetAt(i);
                ASSERT_NE(element, nullptr);
                // The type is checked first because a name reads as the integer 0, which would
                // look like a stored zero.
                EXPECT_EQ(element->GetType() == PDFOBJ_NAME ? -1 : element->GetInteger(), model[i]) << i;
            }
            EXPECT_EQ(array->GetAt(array->GetCount()), nullptr);
        }
        array->Release();
    }
}

// An array that cannot grow keeps what it holds and releases the objects it was given; what
// fits in the room it has is stored without a new block.
TEST(PdfObject, AnArrayThatCannotGrowKeepsItsElements) {
    // Elements held, and the room left: four inside the array, then a block of twelve.
    for (auto [held, room] : {std::pair{0, 4}, {3, 1}, {4, 0}, {5, 7}, {12, 0}}) {
        CPDF_Array* array = CPDF_Array::Create();
        for (int i = 0; i < held; ++i) {
            ASSERT_TRUE(array->AddInteger(i));
        }
        // These need memory themselves, so they are made before requests start to fail.
        CPDF_Object* one = new CPDF_Number(100);
        CPDF_Object* batch[] = {new CPDF_Number(101), new CPDF_Number(102)};
        std::vector<int> expected;
        for (int i = 0; i < held; ++i) {
            expected.push_back(i);
        }
        {
            CKV_FailingAllocatorScope failing;
            // From the first request on nothing can be allocated, so an addition succeeds only if
            // it fits in the room already there.
            failing.FailAt(1, true);
            EXPECT_EQ(array->Add(one), room >= 1) << held;
            if (room >= 1) {
                expected.push_back(100);
            }
            // The single object has used one place, so the pair needs a room of 3 at the start.
            // With 3 held and room for 1, the single one goes in and the pair is refused as a
            // whole.
            EXPECT_EQ(array->AddAll(batch, 2), room >= 3) << held;
            if (room >= 3) {
                expected.insert(expected.end(), {101, 102});
            }
        }
        std::vector<int> values;
        for (int i = 0; i < array->GetCount(); ++i) {
            values.push_back(array->GetInteger(i));
        }
        EXPECT_EQ(values, expected) << held;
        array->Release();
    }
}

// Destroying a container frees every direct value in it, of every kind and at every depth, and
// leaves the indirect objects it holds to their holder (which frees them once, at its end).
TEST(PdfObject, ContainersFreeTheirDirectValuesAndLeaveIndirectOnesToTheHolder) {
    Document doc("1 0 obj 41 endobj 2 0 obj << /K 42 >> endobj 3 0 obj (indirect) endobj");
    // Loaded before the counting scopes below, so their blocks are not in the counts, which can
    // then fall to exactly zero.
    CPDF_Object* indirect[] = {doc.Get(1), doc.Get(2), doc.Get(3)};
    for (CPDF_Object* obj : indirect) {
        ASSERT_NE(obj, nullptr);
    }
    const std::string kinds[] = {"1", "/Name", "(text)", "true", "null", "7 0 R", "[1 /N (s)]", "<< /A 1 /B [2] >>", "2.5"};
    // Below, at and above the sizes where a container's parts are read in batches.
    for (int count : {1, 8, 9, 17, 40}) {
        CKV_FailingAllocatorScope counting;
        CPDF_Array* array = CPDF_Array::Create();
        CPDF_Dictionary* dict = CPDF_Dictionary::Create();
        for (int i = 0; i < count; ++i) {
            // Every fourth place, from index 3 on, takes an object owned by the holder, so direct
            // and indirect values are mixed within one container.
            const bool bIndirect = i % 4 == 3;
            CPDF_Object* element = bIndirect ? indirect[i % 3] : Parse(kinds[i % 9]);
            // The shift by 4 gives the dictionary another kind than the array at the same step,
            // and for the indirect objects the shift by 1 does the same.
            CPDF_Object* value = bIndirect ? indirect[(i + 1) % 3] : Parse(kinds[(i + 4) % 9]);
            ASSERT_TRUE(array->Add(element));
            ASSERT_TRUE(dict->AddValue(CKV_BString::FromInt(i, KV_INT_SIGNED).AsView(), value));
        }
        // The stream takes over both the buffer and the dictionary, and the array takes the
        // stream, so the one release below has to free everything.
        auto* stream = new CPDF_Stream(static_cast<uint8_t*>(Mem_AllocateArray(4, 1, 0)), 4, dict);
        ASSERT_TRUE(array->Add(stream));
        EXPECT_GT(counting.LiveBlocks(), 0);
        array->Release();
        EXPECT_EQ(counting.LiveBlocks(), 0) << count;
    }
    // Read after five containers that held these objects are gone, so a container that had freed
    // them would show here.
    EXPECT_EQ(CPDF_Object::IntegerOf(indirect[0]), 41);
    EXPECT_EQ(indirect[1]->GetDict()->GetInteger("K"), 42);
    EXPECT_EQ(indirect[2]->GetString(), "indirect");
}

// ---- The holder ----

TEST(IndirectObjects, LoadsOnceAndFollowsReferences) {
    Document doc(
        "1 0 obj << /Next 2 0 R /Self 1 0 R >> endobj\n"
        "2 0 obj 3 0 R endobj\n"
        "3 0 obj 42 endobj\n");
    CPDF_Object* first = doc.Get(1);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->GetObjNum(), 1u);
    EXPECT_EQ(doc.Get(1), first);
    // The second request was answered from the holder's store, without another parse.
    EXPECT_EQ(doc.parser.Parses(), 1);
    // Accessors follow the chain 2 -> 3; GetElementValue resolves one level only.
    EXPECT_EQ(first->GetDict()->GetInteger("Next"), 42);
    // Next names object 2, which is itself a reference to object 3. One step therefore ends at a
    // reference, while GetInteger goes on to the 42.
    EXPECT_EQ(first->GetDict()->GetElementValue("Next")->GetType(), PDFOBJ_REFERENCE);
    EXPECT_EQ(first->GetDict()->GetDict("Self"), first->GetDict());
    // A missing number gives null and stores nothing; number 0 names no object.
    EXPECT_EQ(doc.Get(9), nullptr);
    EXPECT_EQ(doc.Get(0), nullptr);
    // Asking for object 9 left no entry behind, so the highest number is still 3.
    EXPECT_EQ(doc.holder.GetLastObjNum(), 3u);
    // Releasing an indirect object leaves it to the holder.
    first->Release();
    EXPECT_EQ(doc.Get(1), first);
}

TEST(IndirectObjects, ReferenceLoopsEndWithTheNeutralValue) {
    Document doc(
        "1 0 obj 1 0 R endobj\n"
        "2 0 obj 3 0 R endobj\n"
        "3 0 obj 2 0 R endobj\n"
        "4 0 obj << /A 1 0 R /B 2 0 R >> endobj\n");
    // A refers to an object that is a reference to itself, and B to a pair that refer to each
    // other. Following them without a limit would not end, so each accessor has to give up and
    // answer as for a missing value.
    CPDF_Dictionary* dict = doc.Get(4)->GetDict();
    EXPECT_EQ(dict->GetInteger("A"), 0);
    EXPECT_EQ(dict->GetNumber("A"), 0.0f);
    EXPECT_EQ(dict->GetString("B").GetLength(), 0);
    EXPECT_EQ(dict->GetDict("A"), nullptr);
    EXPECT_EQ(CPDF_Object::DictOf(dict->GetElement("B")), nullptr);
}

TEST(IndirectObjects, StreamWhoseLengthIsItselfDoesNotRecurse) {
    Document doc("5 0 obj << /Length 5 0 R >> stream\nabc\nendstream endobj\n");
    CPDF_Object* obj = doc.Get(5);
    ASSERT_NE(obj, nullptr);
    ASSERT_EQ(obj->GetType(), PDFOBJ_STREAM);
    // The length cannot be had while object 5 is still being loaded, so the body is measured up to
    // endstream. That counts the line break too: "abc" and the newline make 4.
    EXPECT_EQ(static_cast<CPDF_Stream*>(obj)->GetRawSize(), 4u) << "the length found by scanning";
}

TEST(IndirectObjects, ChainsOfNestedLoadsAreCutBeforeTheStackRunsOut) {
    // Each object is a stream deep inside arrays whose Length names the next object, so every
    // load starts the next one before it ends.
    std::string text;
    const int count = 300;
    for (int i = 1; i <= count; ++i) {
        // The full array depth makes each level of loading use as much stack as the parser allows,
        // which is the worst case for the nesting limit.
        text += std::to_string(i) + " 0 obj " + std::string(PDF_MAX_OBJECT_DEPTH, '[') + "<< /Length " +
                std::to_string(i + 1) + " 0 R >> stream\nab\nendstream" + std::string(PDF_MAX_OBJECT_DEPTH, ']') +
                " endobj\n";
    }
    Document doc(text);
    CPDF_Object* first = doc.Get(1);
    // Cutting the chain costs a deeper load its result but does not make the outermost object
    // fail.
    ASSERT_NE(first, nullptr);
    EXPECT_LE(doc.parser.Parses(), CPDF_IndirectObjects::kMaxNestedLoads + 1);
}

TEST(IndirectObjects, StreamFirstReachedForAnIntegerIsStillAStream) {
    Document doc(
        "1 0 obj << /L 2 0 R /Length 3 0 R >> stream\nabc\nendstream endobj\n"
        "2 0 obj << /Length 3 >> stream\nxyz\nendstream endobj\n"
        "3 0 obj 3 endobj\n");
    CPDF_Dictionary* first = doc.Get(1)->GetDict();
    // The integer request is what loads object 2 for the first time, so the holder has to store it
    // whole even though the caller wanted only a number.
    EXPECT_EQ(first->GetInteger("L"), 0) << "a stream has no integer value";
    EXPECT_NE(first->GetStream("L"), nullptr) << "the holder keeps the stream, not its bare dictionary";
    EXPECT_EQ(first->GetStream("L")->GetRawSize(), 3u);
    EXPECT_EQ(doc.Get(1)->GetType(), PDFOBJ_STREAM);
    // 3 shows that the reference was followed: measuring up to endstream would give 4, with the
    // line break.
    EXPECT_EQ(static_cast<CPDF_Stream*>(doc.Get(1))->GetRawSize(), 3u) << "Length through a reference";
}

// A parser that stores an object under the next free number while it parses.
class MeddlingParser : public kvtest::ScanDocParser {
public:
    using ScanDocParser::ScanDocParser;
    // Reporting 0 makes 1 the next free number, which is the very object being parsed.
    uint32_t GetLastObjNum() override { return 0; }
    CPDF_Object* ParseIndirectObject(CPDF_IndirectObjects* holder, uint32_t objnum,
                                     CPDF_ParseContext* context) override {
        // Added before the real parse, so the number is already taken when the parsed object comes
        // back to the holder.
        added = CPDF_Null::Create();
        holder->AddIndirectObject(added);
        return ScanDocParser::ParseIndirectObject(holder, objnum, context);
    }
    // Kept only for comparison; the object belongs to the holder.
    CPDF_Object* added = nullptr;
};

TEST(IndirectObjects, ANumberStoredDuringItsParseKeepsOneObject) {
    MeddlingParser parser("1 0 obj (one) endobj");
    CPDF_IndirectObjects holder(&parser);
    CPDF_Object* obj = holder.GetIndirectObject(1);
    EXPECT_EQ(obj, parser.added) << "the object stored first stays; the parsed one is freed";
    EXPECT_EQ(holder.GetIndirectObject(1), obj);
}

TEST(SyntaxParser, StreamHeaderWithoutADictionaryLeavesTheStreamAlone) {
    std::string text = "1 0 obj << /Length 3 >> stream\nabc\nendstream endobj 2 0 obj [1] endobj";
    Document doc(text);
    auto* stream = static_cast<CPDF_Stream*>(doc.Get(1));
    ASSERT_EQ(stream->GetType(), PDFOBJ_STREAM);
    CPDF_Dictionary* dict = stream->GetDict();
    // Object 2 is an array, so no stream header can be read there. The call answers 0 and must not
    // have dropped the old dictionary or body on the way.
    EXPECT_EQ(doc.parser.Syntax().ReadStreamHeaderAt(static_cast<uint32_t>(text.find("2 0 obj")), stream), 0);
    EXPECT_EQ(stream->GetDict(), dict);
    EXPECT_TRUE(stream->IsMemoryBased());
}

TEST(IndirectObjects, AddingObjects) {
    Document doc("1 0 obj 1 endobj 4 0 obj 4 endobj");
    CPDF_Null* fresh = CPDF_Null::Create();
    // The new number is one above the highest, 4, so the unused numbers 2 and 3 are not filled.
    EXPECT_EQ(doc.holder.AddIndirectObject(fresh), 5u);
    // A new object counts as modified from the start, unlike one loaded from the file.
    EXPECT_TRUE(fresh->IsModified());
    EXPECT_EQ(doc.holder.AddIndirectObject(fresh), 5u) << "an indirect object keeps its number";
    EXPECT_EQ(doc.Get(5), fresh);
    EXPECT_EQ(doc.holder.GetLastObjNum(), 5u);
}

TEST(IndirectObjects, ReloadedStreamsReadTheirBodyFromTheFile) {
    std::string text = "1 0 obj << /Length 3 >> stream\nabc\nendstream endobj\n";
    Document doc(text);
    // Set before the first request, because a stream gets its kind of body when it is parsed.
    doc.parser.Syntax().SetFileStreams(true);
    CPDF_Object* obj = doc.Get(1);
    ASSERT_EQ(obj->GetType(), PDFOBJ_STREAM);
    auto* stream = static_cast<CPDF_Stream*>(obj);
    EXPECT_FALSE(stream->IsMemoryBased());
    doc.holder.ReloadFileStreams();
    // The offset is that of the first body byte, after the line break that follows the stream
    // keyword.
    EXPECT_EQ(stream->GetFileOffset(), text.find("abc"));
    EXPECT_EQ(stream->GetDict()->GetInteger("Length"), 3);
    uint8_t data[3];
    ASSERT_TRUE(stream->ReadRawData(0, data, 3));
    EXPECT_EQ(std::string(reinterpret_cast<char*>(data), 3), "abc");
    // Three bytes from offset 1 would end at 4, one past the body, so the read is refused rather
    // than shortened.
    EXPECT_FALSE(stream->ReadRawData(1, data, 3)) << "past the data";
}

TEST(IndirectObjects, AFileStreamOfGeneration4294967295StaysInTheFile) {
    // As a signed number that generation is -1, the mark of a body held in memory: the body
    // must still be read from the file, and the file left alone when the stream goes.
    std::string text = "1 4294967295 obj << /Length 3 >> stream\nabc\nendstream endobj\n";
    Document doc(text);
    doc.parser.Syntax().SetFileStreams(true);
    CPDF_Object* obj = doc.Get(1);
    ASSERT_NE(obj, nullptr);
    ASSERT_EQ(obj->GetType(), PDFOBJ_STREAM);
    auto* stream = static_cast<CPDF_Stream*>(obj);
    ASSERT_FALSE(stream->IsMemoryBased());
    // The generation is kept in 16 bits. Capping 4294967295 and taking its low 16 bits both give
    // 0xFFFF.
    EXPECT_EQ(stream->GetGenNum(), 0xFFFF);
    uint8_t data[3];
    ASSERT_TRUE(stream->ReadRawData(0, data, 3));
    EXPECT_EQ(std::string(reinterpret_cast<char*>(data), 3), "abc");
}

// ---- Cloning ----

TEST(PdfObject, DirectCloneCopiesTargetsAndCutsCycles) {
    Document doc(
        "1 0 obj << /Kids [2 0 R 2 0 R] /Count 2 >> endobj\n"
        "2 0 obj << /Parent 1 0 R /Data 3 0 R >> endobj\n"
        "3 0 obj << /Length 2 >> stream\nhi\nendstream endobj\n");
    CPDF_Object* root = doc.Get(1);
    // A plain clone keeps references as references, so its text form equals the original's.
    CPDF_Object* shallow = root->Clone();
    EXPECT_EQ(PdfValueJson(shallow), PdfValueJson(root));
    shallow->Release();

    CPDF_Object* deep = root->Clone(true);
    ASSERT_NE(deep, nullptr);
    // The copy has no object number and no holder, so the test must release it.
    EXPECT_TRUE(deep->IsDirect());
    CPDF_Array* kids = deep->GetDict()->GetArray("Kids");
    ASSERT_EQ(kids->GetCount(), 2);
    // Both kids are copies (a shared target is copied each time), their Parent is cut.
    for (int i = 0; i < 2; ++i) {
        CPDF_Dictionary* kid = kids->GetDict(i);
        ASSERT_NE(kid, nullptr);
        // Parent leads back to object 1, which is still being copied. Following it would never
        // end, so the copy has a null in its place.
        EXPECT_EQ(kid->GetElement("Parent")->GetType(), PDFOBJ_NULL);
        CPDF_Stream* data = kid->GetStream("Data");
        ASSERT_NE(data, nullptr);
        EXPECT_TRUE(data->IsMemoryBased());
        // The size is passed because the body is raw bytes with no terminator to rely on.
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(data->GetInMemoryData()), data->GetRawSize()), "hi");
    }
    deep->Release();
}

TEST(PdfObject, DirectCloneKeepsDanglingReferencesAsNullAndBoundsSharedTrees) {
    // Object 1 names a missing object; objects 2 to 40 form a chain of shared kids, whose
    // full copy would hold 2^39 dictionaries.
    std::string text = "1 0 obj << /Missing 99 0 R /List [5 99 0 R] /Kids 2 0 R >> endobj\n";
    // Each object names the next one twice, so every level doubles the copies although the file
    // holds each object once.
    for (int i = 2; i <= 40; ++i) {
        text += std::to_string(i) + " 0 obj << /Kids [" + std::to_string(i + 1) + " 0 R " + std::to_string(i + 1) +
                " 0 R] >> endobj\n";
    }
    text += "41 0 obj << >> endobj\n";
    Document doc(text);
    CPDF_Dictionary* first = doc.Get(1)->GetDict();
    CPDF_Object* missing = first->GetElement("Missing");
    CPDF_Object* copy = missing->Clone(true);
    EXPECT_EQ(copy, nullptr) << "a reference that cannot be loaded";
    // Inside a container the unloadable reference becomes a null object, so the elements after it
    // would keep their positions.
    CPDF_Object* list = first->GetElement("List")->Clone(true);
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(PdfValueJson(list), "{\"a\": [" + I(5) + ", null]}");
    list->Release();
    EXPECT_EQ(doc.Get(1)->Clone(true), nullptr) << "too many references to follow";
    // From object 36 the levels are 36 to 40, five doublings, which gives 32 copies of object 41
    // and stays under the limit.
    CPDF_Object* small = doc.Get(36)->Clone(true);
    ASSERT_NE(small, nullptr) << "a tree of 2^5 copies is fine";
    small->Release();
}

TEST(PdfObject, DirectCloneTriesABrokenTargetOnce) {
    // A tree of 2^6 shared leaves, each naming object 9, whose string runs to the end of the
    // file: the holder stores nothing for it, so each try parses it again.
    std::string text;
    for (int i = 1; i <= 6; ++i) {
        text += std::to_string(i) + " 0 obj << /Kids [" + std::to_string(i + 1) + " 0 R " + std::to_string(i + 1) +
                " 0 R] >> endobj\n";
    }
    text += "7 0 obj << /Broken 9 0 R >> endobj\n9 0 obj << /S (never closed";
    Document doc(text);
    CPDF_Object* copy = doc.Get(1)->Clone(true);
    ASSERT_NE(copy, nullptr);
    copy->Release();
    // The 64 copies of object 7 all name object 9. Without remembering the failure within one
    // clone, each could start another parse of it.
    EXPECT_EQ(doc.parser.Parses(), 8) << "objects 1 to 7 once each, and one try at object 9";
}
// ---- Allocation failures ----

TEST(PdfObject, EveryAllocationFailureGivesNullOrAPartialObjectWithoutLeaks) {
    // One text with nested arrays and dictionaries, a reference, both string forms, an escaped
    // name and a stream body, so that failures fall in many different allocation paths.
    const std::string text =
        "<< /Type /Page /Kids [1 0 R (str) <41> /N#20x [[1 2.5] << /A true >>]] /Len 3 >>stream\nabc\nendstream";
    int failures = 0;
    // Moves the failure one request further each round. The bound of 400 only keeps the loop
    // finite should the run never get through.
    for (long failAt = 1; failAt < 400; ++failAt) {
        CKV_FailingAllocatorScope scope(failAt);
        CPDF_Object* obj = Parse(text);
        // A failed request may leave the parse with null or with a partial object; a partial one
        // must still be fit to clone and release.
        CPDF_Object* copy = obj ? obj->Clone(true) : nullptr;
        if (copy) {
            copy->Release();
        }
        if (obj) {
            obj->Release();
        }
        // Fewer requests than failAt means the failing one was not reached.
        if (scope.Requests() < failAt) {
            break;  // every request of a whole run succeeded
        }
        ++failures;
    }
    // Guards against a test that passes without testing anything, for instance if the first round
    // already ended the loop.
    EXPECT_GT(failures, 10);
}

}  // namespace
