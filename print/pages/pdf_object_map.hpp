// The object map of a PDF page file. Every file has the same few objects besides its pages:
//   1 catalog, 2 page tree, 3 document information, 4-9 the font, 10 the pages' resources,
//   and in an archive file 11-16 its metadata, colour profile, CID set, structure tree
//   root, document element and parent tree; then the pages in groups of page_group, each
//   group's node before its pages.
// A page is its dictionary and content stream; in an archive file also the array of its
// marked contents' structure elements, its Part element and a P element slot for each row
// (free where the row holds no words). Object numbers follow from page numbers, so nothing
// of a page is kept once it is out but its objects' offsets.
#pragma once

namespace kudocard::pdf {

enum Object : long {
    catalog_object = 1,
    page_tree_object,
    info_object,
    font_object,  // the composite font, its descendant and what they refer to after it
    cid_font_object,
    to_unicode_object,
    descriptor_object,
    cid_to_glyph_object,
    font_file_object,
    resources_object,
    metadata_object,  // the archive file's own, to first_archive_group
    profile_object,
    cid_set_object,
    structure_root_object,
    document_element_object,
    parent_tree_object,
    first_archive_group,
};
constexpr long first_plain_group = metadata_object;
constexpr long page_group = 512;
constexpr long rows_per_page = 25;

class ObjectMap {
public:
    explicit constexpr ObjectMap(bool archive)
        : first_group_(archive ? first_archive_group : first_plain_group),
          page_objects_(archive ? 4 + rows_per_page : 2) {}

    constexpr long group_node(long group) const {
        return first_group_ + group * (1 + page_objects_ * page_group);
    }
    constexpr long page_object(long page) const {
        return group_node(page / page_group) + 1 + page_objects_ * (page % page_group);
    }
    constexpr long content_object(long page) const { return page_object(page) + 1; }
    // The archive file's: the page's array of structure elements, its Part, a row's P.
    constexpr long marked_object(long page) const { return page_object(page) + 2; }
    constexpr long part_object(long page) const { return page_object(page) + 3; }
    constexpr long row_object(long page, long row) const { return page_object(page) + 4 + row; }
    // The number of objects of a document of pages pages, object 0 included.
    constexpr long size(long pages) const {
        return pages == 0 ? first_group_ : page_object(pages - 1) + page_objects_;
    }

private:
    long first_group_;
    long page_objects_;
};

}  // namespace kudocard::pdf
