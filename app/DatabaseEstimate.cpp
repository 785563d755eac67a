#include "app/DatabaseEstimate.h"

#include "app/SqliteDatabase.h"

#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cmath>
#include <cerrno>
#include <cstring>
#include <optional>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace {

// The SQLite file format, as its documentation describes it: the 100-byte
// header of page 1, then b-tree pages whose first byte names their kind.
constexpr int fileHeaderSize = 100;
constexpr quint8 interiorIndexPage = 2;
constexpr quint8 interiorTablePage = 5;
constexpr quint8 leafIndexPage = 10;
constexpr quint8 leafTablePage = 13;
// No SQLite b-tree is this deep: 2^32 pages fill far fewer levels.
constexpr int maxTreeDepth = 40;
// The page that holds the lock bytes of files beyond 1 GiB is never used.
constexpr qint64 lockByteOffset = 1073741824;

quint32 readU16(const quint8* p)
{
    return quint32(p[0]) << 8 | p[1];
}

quint32 readU32(const quint8* p)
{
    return quint32(p[0]) << 24 | quint32(p[1]) << 16 | quint32(p[2]) << 8 | p[3];
}

/// An SQLite varint at p, no further than end; its length goes to *length, 0 when it does not fit.
quint64 readVarint(const quint8* p, const quint8* end, int* length)
{
    quint64 value = 0;
    for (int i = 0; i < 9; ++i) {
        if (p + i >= end) {
            *length = 0;
            return 0;
        }
        if (i == 8) {
            *length = 9;
            return value << 8 | p[i];
        }
        value = value << 7 | (p[i] & 0x7f);
        if (!(p[i] & 0x80)) {
            *length = i + 1;
            return value;
        }
    }
    *length = 0;
    return 0;
}

/// Bytes of a record value of this serial type; -1 for the reserved types.
qint64 serialTypeSize(quint64 type)
{
    static constexpr qint64 fixed[] = {0, 1, 2, 3, 4, 6, 8, 8, 0, 0, -1, -1};
    if (type < 12)
        return fixed[type];
    return qint64((type - 12) / 2);
}

/// Growth increments of the files that programs keep preallocated: SQLite
/// extends them a whole chunk at a time (SQLITE_FCNTL_CHUNK_SIZE), and a
/// file compacted below a chunk boundary is grown back at its next write.
/// Firefox: places' Database.cpp sets "places.database.growthIncrementKiB",
/// 5 * 1024 KiB by default, on the main database only (the attached
/// favicons.sqlite keeps SQLite's default); the cookie storage "Grow[s]
/// cookie db in 512KB increments". Its forks share that code.
qint64 getGrowthIncrement(const QString& family, const QString& fileName)
{
    if (family != u"Mozilla"_s)
        return 0;
    if (fileName.compare(u"places.sqlite"_s, Qt::CaseInsensitive) == 0)
        return 5 * 1024 * 1024;
    if (fileName.compare(u"cookies.sqlite"_s, Qt::CaseInsensitive) == 0)
        return 512 * 1024;
    return 0;
}

/// What one b-tree page holds, as far as the estimate needs it.
struct PageLayout
{
    quint8 type = 0;
    quint32 cellCount = 0;
    quint32 contentStart = 0;
    quint32 unused = 0;
    /// Bytes of the cells and their pointers.
    quint32 used = 0;
    /// Overflow pages that the cells' payloads continue on.
    quint32 overflowPages = 0;
};

} // namespace

/// Reads one database page by page within the budget and fills an estimate.
class DatabaseEstimateReader
{
public:
    DatabaseEstimateReader(int fd, qint64 fileSize, QByteArrayView head)
        : fd(fd)
        , fileSize(fileSize)
        , head(head)
    {
    }

    bool run(DatabaseEstimate& result);

private:
    struct Tree
    {
        bool table = true;
        std::vector<quint32> leaves;
        // The leaves read, and what they hold unused.
        qint64 sampled = 0;
        qint64 sampleOverflow = 0;
        qint64 interiorOverflow = 0;
        qint64 sampleUnused = 0;
        double sampleResidue = 0;
        qint64 interiorPages = 0;
        qint64 interiorUnused = 0;
        double interiorResidue = 0;
        PageLayout firstLeaf;
    };

    /// Pages the tree's leaves and interior pages would take once compacted.
    qint64 countCompactedPages(const Tree& tree, double leafUnused, double leafResidue) const;

    bool readHeader();
    const quint8* readPage(quint32 page);
    std::optional<PageLayout> parsePage(const quint8* data, quint32 page) const;
    bool countOverflowPages(const quint8* data, quint32 pointers, PageLayout& layout) const;
    /// Whether the pages the trees, the free list and the overflow chains take
    /// add up to the file: pages that nothing reaches mean damage.
    bool checkPagesAddUp(const std::vector<Tree>& trees) const;
    bool readChildren(const quint8* data, quint32 page, const PageLayout& layout,
                      std::vector<quint32>& children) const;
    bool walkTree(quint32 root, Tree& tree);
    bool walkLevel(quint32 page, int level, int& leafLevel, Tree& tree);
    void addToSample(Tree& tree, quint32 page, const PageLayout& layout);
    bool markVisited(quint32 page);
    bool readSchemaRoots(Tree& schema, std::vector<quint32>& roots);
    bool readRootOfCell(const quint8* data, quint32 cellOffset, std::vector<quint32>& roots) const;
    bool sampleLeaves(std::vector<Tree>& trees);
    double countOutOfOrderShare(const std::vector<Tree>& trees) const;
    void fill(DatabaseEstimate& result, const std::vector<Tree>& trees) const;

    static bool checkIsLeaf(quint8 type) { return type == leafIndexPage || type == leafTablePage; }
    static bool checkIsInterior(quint8 type)
    {
        return type == interiorIndexPage || type == interiorTablePage;
    }

    int fd = -1;
    qint64 fileSize = 0;
    /// The first bytes of the file, read before: pages within them are not read again.
    QByteArrayView head;
    qint64 pageSize = 0;
    qint64 usableSize = 0;
    quint32 pageCount = 0;
    quint32 freePages = 0;
    bool autoVacuum = false;
    qint64 budgetPages = 0;
    qint64 pagesRead = 0;
    std::vector<quint8> buffer;
    std::vector<bool> visited;
    std::vector<bool> isLeaf;
    std::vector<bool> sampled;

    quint32 interiorCount = 0;
    qint64 leafCount = 0;
    qint64 sampledLeaves = 0;
};

bool DatabaseEstimateReader::readHeader()
{
    quint8 copy[fileHeaderSize];
    const quint8* header = reinterpret_cast<const quint8*>(head.data());
    if (head.size() < fileHeaderSize) {
        if (::pread(fd, copy, sizeof(copy), 0) != qint64(sizeof(copy)))
            return false;
        header = copy;
    }
    if (std::memcmp(header, "SQLite format 3", 16) != 0)
        return false;
    const DatabaseEstimate::HeaderPages pages = DatabaseEstimate::parseHeaderPages(header);
    pageSize = pages.pageSize;
    if (pageSize == 0)
        return false;
    usableSize = pageSize - header[20];
    // The payload fractions are fixed by the format; anything else is no SQLite file.
    if (usableSize < 480 || header[21] != 64 || header[22] != 32 || header[23] != 32)
        return false;
    pageCount = pages.pageCount;
    if (pageCount == 0)
        return false;
    if (qint64(pageCount) * pageSize > fileSize)
        return false;
    freePages = readU32(header + 36);
    autoVacuum = readU32(header + 52) != 0;
    if (freePages >= pageCount)
        return false;
    budgetPages = std::min<qint64>(
        DatabaseEstimate::maxReadBytes / pageSize,
        std::max<qint64>(DatabaseEstimate::minReadPages, qint64(pageCount * DatabaseEstimate::maxReadShare)));
    visited.assign(std::size_t(pageCount) + 1, false);
    isLeaf.assign(std::size_t(pageCount) + 1, false);
    sampled.assign(std::size_t(pageCount) + 1, false);
    return true;
}

const quint8* DatabaseEstimateReader::readPage(quint32 page)
{
    if (page < 1 || page > pageCount || pagesRead >= budgetPages)
        return nullptr;
    ++pagesRead;
    const off_t offset = off_t(page - 1) * pageSize;
    if (offset + pageSize <= head.size())
        return reinterpret_cast<const quint8*>(head.data()) + offset;
    buffer.resize(std::size_t(pageSize));
    qint64 total = 0;
    while (total < pageSize) {
        const auto count = ::pread(fd, buffer.data() + total, std::size_t(pageSize - total), offset + total);
        if (count < 0 && errno == EINTR)
            continue;
        if (count <= 0)
            return nullptr;
        total += count;
    }
    return buffer.data();
}

std::optional<PageLayout> DatabaseEstimateReader::parsePage(const quint8* data, quint32 page) const
{
    const quint32 start = page == 1 ? fileHeaderSize : 0;
    PageLayout layout;
    layout.type = data[start];
    if (!checkIsLeaf(layout.type) && !checkIsInterior(layout.type))
        return std::nullopt;
    const quint32 headerSize = checkIsLeaf(layout.type) ? 8 : 12;
    layout.cellCount = readU16(data + start + 3);
    quint32 contentStart = readU16(data + start + 5);
    if (contentStart == 0)
        contentStart = 65536;
    const quint32 pointersEnd = start + headerSize + 2 * layout.cellCount;
    if (pointersEnd > contentStart || contentStart > usableSize)
        return std::nullopt;
    // Free blocks lie in the content area, in ascending order without overlap.
    quint32 freeBytes = 0;
    quint32 previousEnd = contentStart;
    for (quint32 block = readU16(data + start + 1); block != 0;) {
        if (block < previousEnd || block + 4 > usableSize)
            return std::nullopt;
        const quint32 size = readU16(data + block + 2);
        if (size < 4 || block + size > usableSize)
            return std::nullopt;
        freeBytes += size;
        previousEnd = block + size;
        block = readU16(data + block);
    }
    const quint32 fragmented = data[start + 7];
    const quint32 contentBytes = quint32(usableSize) - contentStart;
    if (freeBytes + fragmented > contentBytes)
        return std::nullopt;
    layout.contentStart = contentStart;
    layout.unused = contentStart - pointersEnd + freeBytes + fragmented;
    layout.used = contentBytes - freeBytes - fragmented + 2 * layout.cellCount;
    if (layout.type != interiorTablePage && !countOverflowPages(data, start + headerSize, layout))
        return std::nullopt;
    return layout;
}

bool DatabaseEstimateReader::countOverflowPages(const quint8* data, quint32 pointers, PageLayout& layout) const
{
    // The format's limits of what a cell keeps on its own page.
    const bool table = layout.type == leafTablePage;
    const qint64 maxLocal = table ? usableSize - 35 : (usableSize - 12) * 64 / 255 - 23;
    const qint64 minLocal = (usableSize - 12) * 32 / 255 - 23;
    const quint8* const end = data + usableSize;
    for (quint32 cell = 0; cell < layout.cellCount; ++cell) {
        const quint32 offset = readU16(data + pointers + 2 * cell);
        if (offset < layout.contentStart || offset >= usableSize)
            return false;
        const quint8* p = data + offset + (layout.type == interiorIndexPage ? 4 : 0);
        int length = 0;
        const qint64 payload = qint64(readVarint(p, end, &length));
        if (length == 0 || payload < 0)
            return false;
        if (payload <= maxLocal)
            continue;
        const qint64 k = minLocal + (payload - minLocal) % (usableSize - 4);
        const qint64 local = k <= maxLocal ? k : minLocal;
        const qint64 pages = (payload - local + usableSize - 5) / (usableSize - 4);
        if (pages > pageCount)
            return false;
        layout.overflowPages += quint32(pages);
    }
    return true;
}

bool DatabaseEstimateReader::readChildren(const quint8* data, quint32 page, const PageLayout& layout,
                                          std::vector<quint32>& children) const
{
    const quint32 start = page == 1 ? fileHeaderSize : 0;
    children.clear();
    for (quint32 cell = 0; cell < layout.cellCount; ++cell) {
        const quint32 offset = readU16(data + start + 12 + 2 * cell);
        if (offset < layout.contentStart || offset + 4 > usableSize)
            return false;
        children.push_back(readU32(data + offset));
    }
    children.push_back(readU32(data + start + 8));
    return true;
}

bool DatabaseEstimateReader::markVisited(quint32 page)
{
    // Page 1 is only ever the schema's root; a page reached twice is a loop.
    if (page < 2 || page > pageCount || visited[page])
        return false;
    visited[page] = true;
    return true;
}

bool DatabaseEstimateReader::walkTree(quint32 root, Tree& tree)
{
    if (root != 1 && !markVisited(root))
        return false;
    int leafLevel = -1;
    return walkLevel(root, 0, leafLevel, tree);
}

bool DatabaseEstimateReader::walkLevel(quint32 page, int level, int& leafLevel, Tree& tree)
{
    // SQLite's b-trees are balanced: once the leftmost leaf has shown the
    // depth, every page at that depth is a leaf and need not be read here.
    if (level == leafLevel) {
        isLeaf[page] = true;
        tree.leaves.push_back(page);
        ++leafCount;
        return true;
    }
    if (level > maxTreeDepth || (leafLevel >= 0 && level > leafLevel))
        return false;
    const quint8* data = readPage(page);
    if (!data)
        return false;
    const auto layout = parsePage(data, page);
    if (!layout)
        return false;
    if (level == 0)
        tree.table = layout->type == interiorTablePage || layout->type == leafTablePage;
    if (checkIsLeaf(layout->type)) {
        if (leafLevel >= 0 || layout->type != (tree.table ? leafTablePage : leafIndexPage))
            return false;
        leafLevel = level;
        isLeaf[page] = true;
        tree.leaves.push_back(page);
        ++leafCount;
        // The leftmost leaf is read to learn the depth, but it is no fair
        // sample: expiry empties the low end of time-ordered indexes first.
        // It stands for its tree only when nothing else does.
        tree.firstLeaf = *layout;
        sampled[page] = true;
        return true;
    }
    if (layout->type != (tree.table ? interiorTablePage : interiorIndexPage))
        return false;
    ++interiorCount;
    ++tree.interiorPages;
    tree.interiorOverflow += layout->overflowPages;
    tree.interiorUnused += layout->unused;
    if (layout->cellCount > 0)
        tree.interiorResidue += double(layout->used) / layout->cellCount / 2;
    std::vector<quint32> children;
    if (!readChildren(data, page, *layout, children))
        return false;
    for (const quint32 child : children) {
        if (!markVisited(child) || !walkLevel(child, level + 1, leafLevel, tree))
            return false;
    }
    return true;
}

void DatabaseEstimateReader::addToSample(Tree& tree, quint32 page, const PageLayout& layout)
{
    sampled[page] = true;
    ++sampledLeaves;
    ++tree.sampled;
    tree.sampleOverflow += layout.overflowPages;
    tree.sampleUnused += layout.unused;
    // A compacted file keeps about half a cell free at the end of each page.
    if (layout.cellCount > 0)
        tree.sampleResidue += double(layout.used) / layout.cellCount / 2;
}

bool DatabaseEstimateReader::readRootOfCell(const quint8* data, quint32 cellOffset,
                                            std::vector<quint32>& roots) const
{
    const quint8* const pageEnd = data + usableSize;
    const quint8* p = data + cellOffset;
    int length = 0;
    const quint64 payloadSize = readVarint(p, pageEnd, &length);
    if (length == 0)
        return false;
    p += length;
    readVarint(p, pageEnd, &length); // the rowid
    if (length == 0)
        return false;
    p += length;
    // Only the part of the payload on this page is read; the root page
    // number comes fourth in the record and is always there in practice.
    const qint64 maxLocal = usableSize - 35;
    qint64 local = qint64(payloadSize);
    if (local > maxLocal) {
        const qint64 minLocal = (usableSize - 12) * 32 / 255 - 23;
        const qint64 k = minLocal + (qint64(payloadSize) - minLocal) % (usableSize - 4);
        local = k <= maxLocal ? k : minLocal;
    }
    const quint8* const end = std::min(pageEnd, p + local);
    const quint8* const record = p;
    const quint64 headerSize = readVarint(p, end, &length);
    if (length == 0 || headerSize > quint64(end - record))
        return false;
    p += length;
    qint64 valueOffset = qint64(headerSize);
    for (int column = 0; column < 4; ++column) {
        const quint64 type = readVarint(p, record + headerSize, &length);
        if (length == 0)
            return false;
        p += length;
        const qint64 size = serialTypeSize(type);
        if (size < 0)
            return false;
        if (column < 3) {
            valueOffset += size;
            continue;
        }
        // Views and triggers have no b-tree: a root of 0 or NULL.
        if (type == 0 || type == 8 || size == 0)
            return true;
        if (type > 6 || valueOffset + size > end - record)
            return false;
        qint64 value = 0;
        for (qint64 i = 0; i < size; ++i)
            value = value << 8 | record[valueOffset + i];
        if (value > 0) {
            if (value > qint64(pageCount))
                return false;
            roots.push_back(quint32(value));
        }
    }
    return true;
}

bool DatabaseEstimateReader::readSchemaRoots(Tree& schema, std::vector<quint32>& roots)
{
    for (const quint32 leaf : schema.leaves) {
        const quint8* data = readPage(leaf);
        if (!data)
            return false;
        const auto layout = parsePage(data, leaf);
        if (!layout || layout->type != leafTablePage)
            return false;
        if (!sampled[leaf])
            addToSample(schema, leaf, *layout);
        const quint32 start = leaf == 1 ? fileHeaderSize : 0;
        for (quint32 cell = 0; cell < layout->cellCount; ++cell) {
            const quint32 offset = readU16(data + start + 8 + 2 * cell);
            if (offset < layout->contentStart || offset >= usableSize
                || !readRootOfCell(data, offset, roots))
                return false;
        }
    }
    return true;
}

bool DatabaseEstimateReader::sampleLeaves(std::vector<Tree>& trees)
{
    const qint64 room = budgetPages - pagesRead;
    const qint64 sampleSize = std::min(leafCount - sampledLeaves, room);
    if (sampleSize <= 0)
        return true;
    // Evenly spread over all leaves in key order, the same ones on every run.
    qint64 index = 0;
    qint64 next = leafCount / (2 * sampleSize);
    qint64 taken = 0;
    for (Tree& tree : trees) {
        for (const quint32 leaf : tree.leaves) {
            if (index++ != next)
                continue;
            ++taken;
            // The middle of each stretch, so that the leftmost leaves are not favoured.
            next = (2 * taken + 1) * leafCount / (2 * sampleSize);
            if (sampled[leaf])
                continue;
            const quint8* data = readPage(leaf);
            if (!data)
                return false;
            const auto layout = parsePage(data, leaf);
            if (!layout || layout->type != (tree.table ? leafTablePage : leafIndexPage))
                return false;
            addToSample(tree, leaf, *layout);
        }
    }
    return true;
}

double DatabaseEstimateReader::countOutOfOrderShare(const std::vector<Tree>& trees) const
{
    // A leaf is in order when it comes after its predecessor in key order with
    // no other leaf between them: interior and overflow pages may lie there,
    // as they do in a freshly compacted file.
    qint64 outOfOrder = 0;
    for (const Tree& tree : trees) {
        for (std::size_t i = 1; i < tree.leaves.size(); ++i) {
            const quint32 previous = tree.leaves[i - 1];
            const quint32 current = tree.leaves[i];
            bool inOrder = current > previous;
            for (quint32 page = previous + 1; inOrder && page < current; ++page)
                inOrder = !isLeaf[page];
            if (!inOrder)
                ++outOfOrder;
        }
    }
    return leafCount > 0 ? double(outOfOrder) / double(leafCount) : 0.0;
}

bool DatabaseEstimateReader::run(DatabaseEstimate& result)
{
    if (!readHeader())
        return false;
    std::vector<Tree> trees(1);
    if (!walkTree(1, trees.front()))
        return false;
    std::vector<quint32> roots;
    if (!readSchemaRoots(trees.front(), roots))
        return false;
    for (const quint32 root : roots) {
        trees.emplace_back();
        if (!walkTree(root, trees.back()))
            return false;
    }
    // Without one leaf beyond the leftmost ones, the unused space is unknown.
    if (!sampleLeaves(trees) || (sampledLeaves == 0 && leafCount > qint64(trees.size())))
        return false;
    if (!checkPagesAddUp(trees))
        return false;
    fill(result, trees);
    return true;
}

bool DatabaseEstimateReader::checkPagesAddUp(const std::vector<Tree>& trees) const
{
    qint64 pages = qint64(interiorCount) + leafCount + freePages + (fileSize > lockByteOffset ? 1 : 0);
    // With auto-vacuum, pointer-map pages follow page 2 at fixed intervals.
    if (autoVacuum) {
        const qint64 interval = usableSize / 5 + 1;
        pages += pageCount >= 2 ? (qint64(pageCount) - 2) / interval + 1 : 0;
    }
    double overflow = 0;
    bool complete = true;
    for (const Tree& tree : trees) {
        overflow += double(tree.interiorOverflow + tree.firstLeaf.overflowPages);
        const qint64 others = qint64(tree.leaves.size()) - 1;
        if (tree.sampled > 0)
            overflow += double(tree.sampleOverflow) / double(tree.sampled) * double(others);
        complete = complete && tree.sampled == others;
    }
    const qint64 unaccounted = qint64(pageCount) - pages;
    if (unaccounted < 0)
        return false;
    // Every leaf read: the count is exact. Else only a gross excess shows.
    if (complete)
        return unaccounted == qint64(std::llround(overflow));
    return double(unaccounted) <= overflow * 1.5 + 0.05 * double(pageCount) + 16;
}

qint64 DatabaseEstimateReader::countCompactedPages(const Tree& tree, double leafUnused,
                                                  double leafResidue) const
{
    // VACUUM fills each page but for about half a cell at its end, and every
    // tree keeps at least one page: an empty table's leaf is no waste.
    const double leaves = double(tree.leaves.size());
    const double leafBytes = leaves * double(usableSize) - leafUnused;
    const double leafCapacity = std::max(1.0, double(usableSize) - leafResidue);
    const qint64 compactedLeaves = std::max<qint64>(1, qint64(std::ceil(leafBytes / leafCapacity)));
    if (tree.interiorPages == 0)
        return std::min<qint64>(compactedLeaves, qint64(tree.leaves.size()));
    // Interior pages hold one pointer per leaf: fewer leaves, fewer of them.
    const double interiorBytes =
        (double(tree.interiorPages) * double(usableSize) - double(tree.interiorUnused)) * double(compactedLeaves)
        / std::max(1.0, leaves);
    const double interiorCapacity =
        std::max(1.0, double(usableSize) - tree.interiorResidue / double(tree.interiorPages));
    const qint64 compactedInterior = std::max<qint64>(1, qint64(std::ceil(interiorBytes / interiorCapacity)));
    return std::min<qint64>(compactedLeaves, qint64(tree.leaves.size()))
        + std::min<qint64>(compactedInterior, tree.interiorPages);
}

void DatabaseEstimateReader::fill(DatabaseEstimate& result, const std::vector<Tree>& trees) const
{
    // Each b-tree from its own sample: a small table's half-empty leaf must
    // not stand for the leaves of a large one. A tree without a sample
    // takes the average of the large trees' samples.
    qint64 poolCount = 0;
    double poolUnused = 0;
    double poolResidue = 0;
    for (const Tree& tree : trees) {
        if (tree.sampled > 0 && tree.sampled < qint64(tree.leaves.size())) {
            poolCount += tree.sampled;
            poolUnused += double(tree.sampleUnused);
            poolResidue += tree.sampleResidue;
        }
    }
    double unused = 0;
    qint64 reclaimedPages = 0;
    for (const Tree& tree : trees) {
        const double leaves = double(tree.leaves.size());
        double leafUnused = 0;
        double leafResidue = 0;
        if (tree.sampled > 0) {
            leafUnused = double(tree.sampleUnused) / double(tree.sampled) * leaves;
            leafResidue = tree.sampleResidue / double(tree.sampled);
        } else if (tree.leaves.size() == 1 || poolCount == 0) {
            leafUnused = double(tree.firstLeaf.unused) * leaves;
            leafResidue = tree.firstLeaf.cellCount > 0
                ? double(tree.firstLeaf.used) / tree.firstLeaf.cellCount / 2
                : 0.0;
        } else {
            leafUnused = poolUnused / double(poolCount) * leaves;
            leafResidue = poolResidue / double(poolCount);
        }
        unused += leafUnused + double(tree.interiorUnused);
        reclaimedPages += qint64(tree.leaves.size()) + tree.interiorPages
            - countCompactedPages(tree, leafUnused, leafResidue);
    }
    const qint64 tail = fileSize - qint64(pageCount) * pageSize;

    result.valid = true;
    result.fileSize = fileSize;
    result.win = tail + (qint64(freePages) + std::max<qint64>(0, reclaimedPages)) * pageSize;
    result.unusedShare = fileSize > 0 ? unused / double(fileSize) : 0.0;
    result.outOfOrderShare = countOutOfOrderShare(trees);
    result.pagesRead = pagesRead;
}

DatabaseEstimate DatabaseEstimate::estimate(const QString& path, const QString& family,
                                            const QString& ownerName)
{
    if (checkHasPendingChanges(AT_FDCWD, QFile::encodeName(path)))
        return {};
    struct stat opened {};
    const int fd = SqliteDatabase::openForReading(path, &opened);
    if (fd < 0)
        return {};
    const QByteArray head = readHead(fd, opened.st_size);
    DatabaseEstimate result = estimateOpened(fd, opened.st_size, head);
    ::close(fd);
    result.applyOwner(family, QFileInfo(path).fileName(), ownerName);
    return result;
}

DatabaseEstimate DatabaseEstimate::estimateOpened(int fd, qint64 fileSize, QByteArrayView head)
{
    DatabaseEstimate result;
    DatabaseEstimateReader reader(fd, fileSize, head);
    if (!reader.run(result))
        return {};
    return result;
}

QByteArray DatabaseEstimate::readHead(int fd, qint64 fileSize)
{
    // A small file costs one read for all of its pages; of a larger one the
    // header will do, as its pages are read where the trees lead.
    QByteArray head(fileSize <= headReadBytes ? fileSize : fileHeaderSize, Qt::Uninitialized);
    qsizetype total = 0;
    while (total < head.size()) {
        const auto count = ::pread(fd, head.data() + total, std::size_t(head.size() - total), total);
        if (count < 0 && errno == EINTR)
            continue;
        if (count <= 0)
            break;
        total += count;
    }
    head.truncate(total);
    return head;
}

DatabaseEstimate::HeaderPages DatabaseEstimate::parseHeaderPages(const quint8* header)
{
    HeaderPages pages;
    // 1 stands for 65536, which the two bytes cannot hold.
    const quint32 rawPageSize = readU16(header + 16);
    const qint64 pageSize = rawPageSize == 1 ? 65536 : rawPageSize;
    if (pageSize < 512 || pageSize > 65536 || (pageSize & (pageSize - 1)) != 0)
        return pages;
    pages.pageSize = pageSize;
    // The page count is only valid when written by the same change as the counter.
    if (readU32(header + 24) == readU32(header + 92))
        pages.pageCount = readU32(header + 28);
    return pages;
}

bool DatabaseEstimate::checkHasPendingChanges(int folderFd, const QByteArray& name)
{
    struct stat wal {};
    const bool hasWal = ::fstatat(folderFd, (name + "-wal").constData(), &wal, AT_SYMLINK_NOFOLLOW) == 0;
    return checkHasPendingChanges(folderFd, name, hasWal ? &wal : nullptr, true);
}

bool DatabaseEstimate::checkHasPendingChanges(int folderFd, const QByteArray& name, const struct stat* wal,
                                              bool journalListed)
{
    // A -wal file with no frame is only its 32-byte header.
    if (wal && (!S_ISREG(wal->st_mode) || wal->st_size > 32))
        return true;
    if (!journalListed)
        return false;
    struct stat status {};
    const QByteArray journal = name + "-journal";
    if (::fstatat(folderFd, journal.constData(), &status, AT_SYMLINK_NOFOLLOW) != 0 || status.st_size == 0)
        return false;
    // A journal that was committed is zeroed or truncated; a hot one still begins with its magic.
    static const quint8 journalMagic[] = {0xd9, 0xd5, 0x05, 0xf9, 0x20, 0xa1, 0x63, 0xd7};
    const int fd = SqliteDatabase::openForReading(folderFd, journal.constData(), status);
    if (fd < 0)
        return true;
    quint8 journalHead[sizeof(journalMagic)] = {};
    const auto count = ::pread(fd, journalHead, sizeof(journalHead), 0);
    ::close(fd);
    return count != qint64(sizeof(journalHead)) || std::memcmp(journalHead, journalMagic, sizeof(journalHead)) == 0;
}

void DatabaseEstimate::applyOwner(const QString& family, const QString& fileName, const QString& ownerName)
{
    // The owner grows such a file back to its next chunk boundary at once:
    // that part is never won.
    const qint64 increment = valid ? getGrowthIncrement(family, fileName) : 0;
    if (increment <= 0 || fileSize % increment != 0)
        return;
    const qint64 compacted = fileSize - win;
    const qint64 regrown = std::max(increment, (compacted + increment - 1) / increment * increment);
    preallocated = std::min(win, regrown - compacted);
    win -= preallocated;
    preallocatingProgram = ownerName.isEmpty() ? family : ownerName;
}

QString DatabaseEstimate::formatShares() const
{
    if (!valid)
        return {};
    return u"unused %1 %, out of order %2 %"_s.arg(qRound(unusedShare * 100)).arg(qRound(outOfOrderShare * 100));
}
