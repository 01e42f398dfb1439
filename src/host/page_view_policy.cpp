#include "host/page_view_policy.h"

namespace lumerith {

// The page is loaded as text, as an about: document.
bool may_navigate(std::string_view uri) { return uri.starts_with("about:"); }

}  // namespace lumerith
