// The syntax parser over arbitrary bytes: objects read in a row through a holder that finds
// its objects by scanning, so that references, stream lengths and cloning are exercised too.
#include "kvpdfapi/pdf_parser.h"
#include "pdf_dump.h"

#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string bytes(reinterpret_cast<const char*>(data), size);

    // Plain reads from the start, strict and normal, through a small window and in place in
    // memory.
    kvtest::MemoryFileRead windowed(bytes);
    CPDF_MemAccess inMemory(data, static_cast<uint32_t>(size));
    for (IKV_FileRead* file : {static_cast<IKV_FileRead*>(&windowed), static_cast<IKV_FileRead*>(&inMemory)}) {
        CPDF_SyntaxParser parser(7);
        parser.InitParser(file, 0);
        for (int i = 0; i < 64 && parser.GetPos() < size; ++i) {
            uint32_t before = parser.GetPos();
            CPDF_Object* obj = (i & 1) ? parser.GetObjectStrict(nullptr, 1, 0, 0, nullptr)
                                       : parser.GetObject(nullptr, 1, 0, 0, nullptr);
            if (obj) {
                obj->Release();
            }
            if (parser.GetPos() == before) {
                parser.GetNextWord();
            }
        }
        parser.SetPos(0);
        parser.SearchMultiWord(CKV_BStringView("/Form\0stream", 12), true, 0);
    }

    // Objects found by their headers, resolved through a holder, dumped and cloned.
    {
        kvtest::ScanDocParser scan(bytes);
        CPDF_IndirectObjects holder(&scan);
        int cloned = 0;
        for (const auto& [objnum, offset] : scan.Offsets()) {
            CPDF_Object* obj = holder.GetIndirectObject(objnum);
            if (!obj) {
                continue;
            }
            (void)obj->GetInteger();
            (void)obj->GetString();
            if (CPDF_Dictionary* dict = obj->GetDict()) {
                (void)dict->GetInteger("Length");
                (void)dict->GetRect("Box");
            }
            // A direct copy may follow up to 10000 references: a few copies per input.
            if (cloned++ < 4) {
                if (CPDF_Object* copy = obj->Clone(true)) {
                    copy->Release();
                }
            }
        }
        kvtest::PdfDumpText(bytes);
    }

    // Bodies left in the file and decrypted, reloaded, copied.
    {
        kvtest::ScanDocParser scan(bytes);
        kvtest::XorCryptoHandler crypto;
        scan.Syntax().SetFileStreams(true);
        scan.Syntax().SetCryptoHandler(&crypto);
        CPDF_IndirectObjects holder(&scan);
        for (const auto& [objnum, offset] : scan.Offsets()) {
            holder.GetIndirectObject(objnum);
        }
        holder.ReloadFileStreams();
        int cloned = 0;
        for (const auto& [objnum, offset] : scan.Offsets()) {
            CPDF_Object* obj = holder.GetIndirectObject(objnum);
            if (CPDF_Object* copy = obj && cloned++ < 4 ? obj->Clone(true) : nullptr) {
                copy->Release();
            }
        }
    }

    // The word parser over the same bytes.
    CPDF_WordParser words(data, static_cast<uint32_t>(size));
    for (int i = 0; i < 4096 && words.GetWord().GetLength() > 0; ++i) {
    }
    return 0;
}
