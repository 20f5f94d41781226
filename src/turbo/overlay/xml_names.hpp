#pragma once
// The short names the editor's part splicers read and write markup with.
#include "turbo/structural/xml_syntax.hpp"
#include "turbo/write/xml/xml.hpp"

namespace tavro::turbo::overlay {

namespace wxml = write::xml;
namespace xs = structural;
using xs::Markup;
using xs::MarkupKind;
using xs::Ns;

}  // namespace tavro::turbo::overlay
