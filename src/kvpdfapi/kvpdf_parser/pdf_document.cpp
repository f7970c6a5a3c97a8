#include "kvpdfapi/pdf_document.h"

#include "kvpdfapi/pdf_module.h"

#include <algorithm>

namespace {

// The key a page walk asks every node for, with its length known.
const CKV_BStringView kKids("Kids", 4);

// A Kids element that names an object which cannot be loaded as a dictionary: a page that
// cannot be loaded, which still takes its place among the pages.
bool IsUnloadablePage(const CPDF_Array* kids, int index) {
    const CPDF_Object* kid = kids->GetAt(index);
    return kid && kid->GetType() == PDFOBJ_REFERENCE && !kids->GetDict(index);
}

// Page counting state: each node is counted once (a node met again gives the count found the
// first time, or 0 while it is still being counted), sums are 64-bit and clamped to the limit
// (raised by each page written in place, which is no object of its own). Unless
// counts are trusted, a node's own Count is ignored and replaced by the pages found below it.
class PageCounter {
public:
    PageCounter(int64_t limit, bool bTrustCounts)
        : m_Counted(10), m_Limit(limit), m_bTrustCounts(bTrustCounts) {
        m_Counted.InitHashTable(1013, false);
    }

    int64_t Count(CPDF_Dictionary* node, int level) {
        if (level > CPDF_Document::kMaxCountLevel) {
            return 0;
        }
        int32_t stated = node->GetInteger("Count");
        if (m_bTrustCounts && stated >= 1 && stated <= 65534) {
            return stated;
        }
        void* known = nullptr;
        if (m_Counted.Lookup(node, known)) {
            return static_cast<int64_t>(reinterpret_cast<uintptr_t>(known));
        }
        CPDF_Array* kids = node->GetArray("Kids");
        if (!kids) {
            return 0;
        }
        if (void** slot = m_Counted.GetValueSlot(node)) {
            *slot = nullptr;
        }
        int64_t sum = 0;
        int i = 0;
        for (; i < kids->GetCount() && sum < m_Limit; ++i) {
            CPDF_Dictionary* kid = kids->GetDict(i);
            if (!kid) {
                sum += IsUnloadablePage(kids, i) ? 1 : 0;
                continue;
            }
            if (kid->KeyExist(kKids)) {
                sum += Count(kid, level + 1);
                continue;
            }
            // A page written in place is a page beyond the objects in use.
            m_Limit += kid->GetObjNum() == 0 ? 1 : 0;
            sum += 1;
        }
        m_bOver = m_bOver || sum > m_Limit || (sum == m_Limit && i < kids->GetCount());
        sum = std::min(sum, m_Limit);
        node->SetAtInteger("Count", static_cast<int32_t>(sum));
        if (void** slot = m_Counted.GetValueSlot(node)) {
            *slot = reinterpret_cast<void*>(static_cast<uintptr_t>(sum));
        }
        return sum;
    }

    // Whether some sum went beyond the limit.
    bool IsOver() const { return m_bOver; }

private:
    CKV_PtrMap m_Counted;
    int64_t m_Limit;
    bool m_bTrustCounts;
    bool m_bOver = false;
};

}  // namespace

CPDF_Document::CPDF_Document(IPDF_DocParser* parser) : m_IndirectObjects(parser) {
    if (CPDF_ModuleRegistry* registry = CPDF_ModuleRegistry::Get()) {
        m_pDocPage = registry->GetPageModule() ? registry->GetPageModule()->CreateDocData(this) : nullptr;
        m_pDocRender = registry->GetRenderModule() ? registry->GetRenderModule()->CreateDocData(this) : nullptr;
    }
}

CPDF_Document::~CPDF_Document() {
    m_AttachedData.ClearAll();
    CPDF_ModuleRegistry* registry = CPDF_ModuleRegistry::Get();
    if (m_pDocRender && registry && registry->GetRenderModule()) {
        registry->GetRenderModule()->DestroyDocData(m_pDocRender);
    }
    if (m_pDocPage && registry && registry->GetPageModule()) {
        registry->GetPageModule()->ReleaseDoc(this);
    }
}

void CPDF_Document::LoadFromParser() {
    IPDF_DocParser* parser = GetParser();
    m_IndirectObjects.SetLastObjNum(parser->GetLastObjNum());
    m_IndirectObjects.Reserve(parser->GetLastObjNum() + 1);
    m_pRootDict = CPDF_Object::DictOf(m_IndirectObjects.GetIndirectObject(parser->GetRootObjNum()));
    if (!m_pRootDict) {
        return;
    }
    m_pInfoDict = CPDF_Object::DictOf(m_IndirectObjects.GetIndirectObject(parser->GetInfoObjNum()));
    if (CPDF_Array* ids = parser->GetIDArray()) {
        m_FirstID = ids->GetString(0);
        m_SecondID = ids->GetString(1);
    }
    m_PageList.RemoveAll();
    m_Descent.clear();
    m_PageList.SetSize(CountAllPages());
}

int CPDF_Document::CountAllPages() {
    CPDF_Dictionary* pages = m_pRootDict ? m_pRootDict->GetDict("Pages") : nullptr;
    if (!pages) {
        return 0;
    }
    if (!pages->KeyExist("Kids")) {
        return 1;
    }
    // Every page is an object of its own, so there are no more pages than objects in use.
    // Counts that add up to more than that are not backed by the tree: the pages found in it
    // are counted instead, and their counts written into its nodes.
    const int64_t limit = GetParser()->CountObjectsInUse();
    PageCounter stated(limit, true);
    int64_t count = stated.Count(pages, 0);
    if (stated.IsOver() || count > limit) {
        count = PageCounter(limit, false).Count(pages, 0);
    }
    return static_cast<int>(count);
}

void CPDF_Document::CachePage(int index, const CPDF_Dictionary* page) {
    if (index >= 0 && index < GetPageCount()) {
        m_PageList[index] = page->GetObjNum();
    }
}

CPDF_Dictionary* CPDF_Document::GetPage(int index) {
    if (index < 0 || index >= GetPageCount()) {
        return nullptr;
    }
    if (uint32_t objnum = m_PageList[index]) {
        return CPDF_Object::DictOf(m_IndirectObjects.GetIndirectObject(objnum));
    }
    CPDF_Dictionary* pages = m_pRootDict ? m_pRootDict->GetDict("Pages") : nullptr;
    if (!pages) {
        return nullptr;
    }
    CPDF_Dictionary* page = FindPageInTree(pages, index);
    if (page) {
        CachePage(index, page);
    }
    return page;
}

// Descends by the Count of each intermediate node. Pages passed on the way, and the pages
// that follow the target in its own Kids array, are cached as well, so that a walk through
// the pages in order costs each node once. The descent is remembered: a later lookup of a
// page inside a remembered node, at or after the kid it was left through, starts there, which
// gives what a descent from the root gives as long as no Count is negative (the kids passed
// before are passed again for any later page).
CPDF_Dictionary* CPDF_Document::FindPageInTree(CPDF_Dictionary* root, int target) {
    CPDF_Dictionary* node = root;
    int64_t toSkip = target;
    // The pages a walk from the root would look for below the current node end here.
    int64_t limit = GetPageCount();
    int level = 0;
    int start = 0;
    size_t depth = !m_Descent.empty() && m_Descent[0].node == root ? m_Descent.size() : 0;
    for (; depth > 0; --depth) {
        const DescentStep& step = m_Descent[depth - 1];
        if (step.first <= target && target < step.limit && step.node->GetArray(kKids) == step.kids &&
            step.kid < step.kids->GetCount() && step.kids->GetDict(step.kid) == step.next) {
            node = step.node;
            toSkip = target - step.first;
            limit = step.limit;
            level = step.level;
            start = step.kid;
            break;
        }
    }
    m_Descent.resize(depth > 0 ? depth - 1 : 0);
    // Steps are remembered while the nodes are objects of their own.
    bool bRecord = node->GetObjNum() != 0;
    for (;; ++level, start = 0) {
        CPDF_Array* kids = node->GetArray(kKids);
        if (!kids) {
            return toSkip == 0 ? node : nullptr;
        }
        if (level >= kMaxFindLevel) {
            return nullptr;
        }
        CPDF_Dictionary* next = nullptr;
        const int count = kids->GetCount();
        for (int i = start; i < count && !next; ++i) {
            CPDF_Dictionary* kid = kids->GetDict(i);
            if (!kid && IsUnloadablePage(kids, i)) {
                if (toSkip == 0) {
                    return nullptr;
                }
                --toSkip;
                continue;
            }
            if (!kid || kid == node) {
                continue;
            }
            if (kid->KeyExist(kKids)) {
                int64_t pages = kid->GetInteger("Count");
                if (pages < 0) {
                    // Ranges of pages no longer grow with the kids: nothing is remembered.
                    m_Descent.clear();
                    bRecord = false;
                }
                if (toSkip < pages) {
                    if (bRecord) {
                        m_Descent.push_back({node, kids, kid, i, level, target - toSkip, limit});
                    }
                    limit = std::min(limit, target - toSkip + pages);
                    next = kid;
                } else {
                    toSkip -= pages;
                }
                continue;
            }
            if (toSkip > 0) {
                CachePage(static_cast<int>(target - toSkip), kid);
                --toSkip;
                continue;
            }
            int64_t following = target + 1;
            for (int k = i + 1; k < count && following < limit; ++k) {
                CPDF_Dictionary* later = kids->GetDict(k);
                if (!later && IsUnloadablePage(kids, k)) {
                    ++following;
                    continue;
                }
                if (!later || later == node) {
                    continue;
                }
                if (later->KeyExist(kKids)) {
                    break;
                }
                if (m_PageList[static_cast<int>(following)] == 0) {
                    CachePage(static_cast<int>(following), later);
                }
                ++following;
            }
            return kid;
        }
        if (!next) {
            return nullptr;
        }
        node = next;
        bRecord = bRecord && node->GetObjNum() != 0;
    }
}

int CPDF_Document::IsFormStream(uint32_t objnum, int& bForm) {
    if (CPDF_Object* held = m_IndirectObjects.GetHeldObject(objnum)) {
        bForm = held->GetType() == PDFOBJ_STREAM &&
                static_cast<CPDF_Stream*>(held)->GetDict() &&
                static_cast<CPDF_Stream*>(held)->GetDict()->GetString("Subtype") == CKV_BStringView("Form");
        return 1;
    }
    if (IPDF_DocParser* parser = GetParser()) {
        return parser->IsFormStream(objnum, bForm);
    }
    bForm = 0;
    return 1;
}
