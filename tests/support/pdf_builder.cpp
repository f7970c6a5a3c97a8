/*
 * Appends PDF text to one growing string and notes where each object starts, so that the
 * cross-reference data can quote real offsets. Object bodies go out at once and leave an entry in
 * m_section, while compressed ones wait in m_objectStreams until EndSection writes them.
 * EndSection then turns m_section into a table or stream and clears it with the forced values. The
 * trailer text, the highest number and the newest offsets carry over, so the next objects form an
 * update.
 */
#include "pdf_builder.h"

#include <algorithm>
#include <cstdio>
#include <stdexcept>

namespace kvtest {

namespace {

std::string Decimal(long value) { return std::to_string(value); }

// Big-endian field of a cross-reference stream record.
void AppendBigEndian(std::string& out, unsigned long value, int width) {
    // Takes the highest byte first: 300 in width 4 gives 00 00 01 2C. Bits above the width are
    // dropped.
    for (int i = width - 1; i >= 0; --i) {
        out += static_cast<char>((value >> (8 * i)) & 0xFF);
    }
}

}  // namespace

PdfBuilder::PdfBuilder(std::string header) : m_header(std::move(header)) {}

PdfBuilder& PdfBuilder::Prefix(const std::string& bytes) {
    if (m_headerWritten) {
        throw std::logic_error("PdfBuilder::Prefix after the header");
    }
    m_bytes += bytes;
    m_prefixLength = m_bytes.size();
    return *this;
}

// The header is written on the first call here, not in the constructor, so that Prefix can still
// put bytes before it.
PdfBuilder& PdfBuilder::Raw(const std::string& bytes) {
    if (!m_headerWritten) {
        m_bytes += m_header;
        m_headerWritten = true;
    }
    m_bytes += bytes;
    return *this;
}

PdfBuilder& PdfBuilder::Object(int num, const std::string& body, int gen) {
    // Forces the header out before the position is read; otherwise the first object would record
    // offset 0, where the header goes.
    Raw("");
    long offset = Position();
    // A number repeated within one section keeps both bodies in the file, but only the later one
    // gets an entry.
    m_section[num] = Entry{1, offset, gen};
    m_allOffsets[num] = offset;
    m_highest = std::max(m_highest, num);
    return Raw(Decimal(num) + " " + Decimal(gen) + " obj\n" + body + "\nendobj\n");
}

PdfBuilder& PdfBuilder::Stream(int num, const std::string& entries, const std::string& data, int gen) {
    return StreamWithLength(num, entries, data, Decimal(static_cast<long>(data.size())), gen);
}

PdfBuilder& PdfBuilder::StreamWithLength(int num, const std::string& entries, const std::string& data,
                                         const std::string& lengthText, int gen) {
    std::string dict = "<< " + entries;
    if (!lengthText.empty()) {
        dict += " /Length " + lengthText;
    }
    // The newline before endstream is not part of data, so the length from Stream does not count
    // it.
    dict += " >>\nstream\n" + data + "\nendstream";
    return Object(num, dict, gen);
}

PdfBuilder& PdfBuilder::Compressed(int container, int num, const std::string& body) {
    auto& members = m_objectStreams[container];
    // The index is the member count before the append, so the first member gets 0.
    m_section[num] = Entry{2, container, static_cast<int>(members.size())};
    // Counting the container too keeps an automatically numbered cross-reference stream from
    // taking its number.
    m_highest = std::max(m_highest, std::max(num, container));
    members.emplace_back(num, body);
    return *this;
}

PdfBuilder& PdfBuilder::Trailer(const std::string& entries) {
    m_trailer = entries;
    return *this;
}

PdfBuilder& PdfBuilder::ForceOffset(int num, long offset) {
    m_forcedOffsets[num] = offset;
    return *this;
}

PdfBuilder& PdfBuilder::ForceStartxref(long offset) {
    m_forcedStartxref = offset;
    return *this;
}

PdfBuilder& PdfBuilder::ForceSize(long size) {
    m_forcedSize = size;
    return *this;
}

PdfBuilder& PdfBuilder::ForcePrev(long offset) {
    m_forcedPrev = offset;
    return *this;
}

PdfBuilder& PdfBuilder::Overwrite(size_t at, const std::string& bytes) {
    if (at + bytes.size() > m_bytes.size()) {
        // Writing past the end fills the gap with spaces: 3 bytes at 12 in a 10-byte file give 15
        // bytes, with 10 and 11 blank. Recorded offsets stay as they were.
        m_bytes.resize(at + bytes.size(), ' ');
    }
    m_bytes.replace(at, bytes.size(), bytes);
    return *this;
}

PdfBuilder& PdfBuilder::Truncate(size_t size) {
    m_bytes.resize(std::min(size, m_bytes.size()));
    return *this;
}

long PdfBuilder::OffsetOf(int num) const {
    // Compressed objects have no offset of their own and are not entered in this map.
    auto it = m_allOffsets.find(num);
    return it == m_allOffsets.end() ? -1 : it->second;
}

long PdfBuilder::Find(const std::string& text, long from) const {
    size_t at = m_bytes.find(text, m_prefixLength + static_cast<size_t>(from));
    return at == std::string::npos ? -1 : static_cast<long>(at - m_prefixLength);
}

void PdfBuilder::WriteObjectStreams() {
    auto streams = std::move(m_objectStreams);
    // Leaves the queue empty for certain, so the next section does not write these members again.
    m_objectStreams.clear();
    for (const auto& [container, members] : streams) {
        std::string pairs;
        std::string bodies;
        for (const auto& [num, body] : members) {
            // Offsets count from First, the end of the pairs. Members 4 and 5 with 5-byte bodies
            // give "4 0 5 6 " and First 8, as each body gains a newline.
            pairs += Decimal(num) + " " + Decimal(static_cast<long>(bodies.size())) + " ";
            bodies += body + "\n";
        }
        std::string entries = "/Type /ObjStm /N " + Decimal(static_cast<long>(members.size())) + " /First " +
                              Decimal(static_cast<long>(pairs.size()));
        // Goes through Object, which enters the container in m_section; the cross-reference must
        // therefore be built afterwards.
        Stream(container, entries, pairs + bodies);
    }
}

void PdfBuilder::WriteTable(const std::map<int, Entry>& entries, bool withFree) {
    // Subsections of consecutive numbers; only objects in the file are listed.
    std::vector<std::pair<int, long>> rows;  // number, offset (-1 free)
    if (withFree) {
        rows.emplace_back(0, -1);
    }
    for (const auto& [num, entry] : entries) {
        // A classic table has no form for objects inside object streams, so those entries are left
        // out.
        if (entry.type == 1) {
            auto forced = m_forcedOffsets.find(num);
            rows.emplace_back(num, forced == m_forcedOffsets.end() ? entry.field2 : forced->second);
        }
    }
    Raw("xref\n");
    for (size_t i = 0; i < rows.size();) {
        size_t j = i + 1;
        // Extends the run while numbers follow on: rows 0, 1, 2, 5 become the subsections "0 3"
        // and "5 1".
        while (j < rows.size() && rows[j].first == rows[j - 1].first + 1) {
            ++j;
        }
        Raw(Decimal(rows[i].first) + " " + Decimal(static_cast<long>(j - i)) + "\n");
        for (size_t k = i; k < j; ++k) {
            char record[32];
            if (rows[k].second < 0) {
                std::snprintf(record, sizeof(record), "%010d %05d f\r\n", 0, 65535);
            } else {
                int gen = entries.count(rows[k].first) ? entries.at(rows[k].first).field3 : 0;
                // Each record must be exactly 20 bytes, two of them the line end, because readers
                // find entries by multiplying.
                std::snprintf(record, sizeof(record), "%010ld %05d n\r\n", rows[k].second, gen);
            }
            Raw(record);
        }
        i = j;
    }
}

std::string PdfBuilder::TrailerEntries(int size, long prevOffset) const {
    // Negative means not forced, so 0 can still be forced.
    std::string text = "/Size " + Decimal(m_forcedSize >= 0 ? m_forcedSize : size);
    long prev = m_forcedPrev >= 0 ? m_forcedPrev : prevOffset;
    if (prev >= 0) {
        text += " /Prev " + Decimal(prev);
    }
    if (!m_trailer.empty()) {
        text += " " + m_trailer;
    }
    return text;
}

std::string PdfBuilder::StreamRecords(const std::map<int, Entry>& entries, std::string& index) const {
    std::string records;
    int runStart = -1;
    int runLength = 0;
    // Starting at -2 makes object 0 open a run; with -1 it would look like the continuation of
    // one.
    int last = -2;
    for (const auto& [num, entry] : entries) {
        if (num != last + 1) {
            if (runStart >= 0) {
                index += Decimal(runStart) + " " + Decimal(runLength) + " ";
            }
            runStart = num;
            runLength = 0;
        }
        ++runLength;
        last = num;
        long field2 = entry.field2;
        auto forced = m_forcedOffsets.find(num);
        // Only type 1 holds an offset in field2; for type 2 it is the container's number, which
        // must stay.
        if (entry.type == 1 && forced != m_forcedOffsets.end()) {
            field2 = forced->second;
        }
        // The widths 1, 4 and 2 must match the W array written by EndSection, giving 7 bytes a
        // record.
        AppendBigEndian(records, static_cast<unsigned long>(entry.type), 1);
        AppendBigEndian(records, static_cast<unsigned long>(field2), 4);
        AppendBigEndian(records, static_cast<unsigned long>(entry.field3), 2);
    }
    // The loop closes a run only when the next begins, so the last one is closed here.
    if (runStart >= 0) {
        index += Decimal(runStart) + " " + Decimal(runLength);
    }
    return records;
}

PdfBuilder& PdfBuilder::EndSection(Xref kind, int xrefStreamNum) {
    Raw("");
    // Must precede the cross-reference, since it adds the containers to m_section and moves the
    // position.
    WriteObjectStreams();
    bool first = m_lastXref < 0;
    long prev = m_lastXref;
    long xrefOffset = Position();
    if (kind == Xref::Table || kind == Xref::Hybrid) {
        long streamOffset = -1;
        if (kind == Xref::Hybrid) {
            // The stream of the compressed entries comes first; the table names it in XRefStm.
            std::map<int, Entry> compressed;
            for (const auto& [num, entry] : m_section) {
                if (entry.type == 2) {
                    compressed[num] = entry;
                }
            }
            int num = xrefStreamNum ? xrefStreamNum : m_highest + 1;
            m_highest = std::max(m_highest, num);
            std::string index;
            std::string records = StreamRecords(compressed, index);
            // Taken before the stream is written, for XRefStm. Stream also enters this object in
            // m_section, so the table below lists it.
            streamOffset = Position();
            Stream(num, "/Type /XRef /W [1 4 2] /Index [" + index + "] /Size " + Decimal(m_highest + 1), records);
            // startxref and a later Prev must lead to the table, not to the stream before it.
            xrefOffset = Position();
        }
        WriteTable(m_section, first);
        std::string entries = TrailerEntries(m_highest + 1, prev);
        if (streamOffset >= 0) {
            entries += " /XRefStm " + Decimal(streamOffset);
        }
        Raw("trailer\n<< " + entries + " >>\n");
    } else if (kind == Xref::Stream) {
        int num = xrefStreamNum ? xrefStreamNum : m_highest + 1;
        m_highest = std::max(m_highest, num);
        xrefOffset = Position();
        std::map<int, Entry> entries = m_section;
        // The stream lists itself, so its entry is needed before its records are made; the offset
        // holds because nothing is written in between.
        entries[num] = Entry{1, xrefOffset, 0};
        if (first) {
            entries[0] = Entry{0, 0, 65535};
        }
        std::string index;
        std::string records = StreamRecords(entries, index);
        Stream(num, "/Type /XRef /W [1 4 2] /Index [" + index + "] " + TrailerEntries(m_highest + 1, prev), records);
    } else {
        // m_lastXref stays unchanged here, so a later section's Prev passes over this one.
        Raw("trailer\n<< " + TrailerEntries(m_highest + 1, prev) + " >>\n");
    }
    if (kind != Xref::None) {
        m_lastXref = xrefOffset;
        Raw("startxref\n" + Decimal(m_forcedStartxref >= 0 ? m_forcedStartxref : xrefOffset) + "\n%%EOF\n");
    }
    m_section.clear();
    // Forced values last for one section, whichever kind it was, while the trailer entries stay
    // for the next.
    m_forcedOffsets.clear();
    m_forcedStartxref = m_forcedSize = m_forcedPrev = -1;
    return *this;
}

}  // namespace kvtest
