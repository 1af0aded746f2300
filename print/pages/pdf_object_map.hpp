// The object map of a PDF page file. Every file has the same few objects besides its pages:
//   1 catalog, 2 page tree, 3 document information, 4-9 the font, 10 the pages'
//   resources, then the pages in groups of page_group, each group's node before its pages.
// Object numbers follow from page numbers, so nothing of a page is kept once it is out
// but its objects' offsets.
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
    first_group_object,
};
constexpr long page_group = 512;
constexpr long group_objects = 1 + 2 * page_group;  // the node, then each page and its content

constexpr long group_node(long group) { return first_group_object + group * group_objects; }
constexpr long page_object(long page) {
    return group_node(page / page_group) + 1 + 2 * (page % page_group);
}

}  // namespace kudocard::pdf
