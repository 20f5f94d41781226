#pragma once
// Cell notes: the comments part (authors and texts) and its legacy VML drawing (one hidden note
// shape per comment, sized and anchored on its cell), rendered together in one pass over a
// sheet's comments.
#include <string>
#include <vector>

#include "turbo/write/model/model.hpp"

namespace tavro::turbo::write::structural {

struct CommentParts {
    std::string comments;  // xl/comments{n}.xml
    std::string vml;       // xl/drawings/vmlDrawing{n}.vml
};

// Both parts for a sheet's comments in list order. Authors are listed once each in order of first
// appearance (compared byte for byte). Shapes are numbered from 1026 on every sheet, under the id
// map "1". A comment's cell may be given with `$` anchors and a sheet qualifier ("'My Sheet'!$B$3"):
// the notes part wants a plain cell, so it is written as "B3"; a cell that does not read is
// written as given and its shape placed by the lenient reading (never before row 1 or column A).
CommentParts write_comments(const std::vector<model::Comment>& comments);

}  // namespace tavro::turbo::write::structural
