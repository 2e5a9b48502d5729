// The lists of bytes, paths and four-component vectors: the same sequence protocol and guards
// as the other lists.
LV_LIST_GUARDS(uint8_t)
LV_LIST_GUARDS(fs::path)
LV_LIST_GUARDS(glm::vec4)

%template(ByteList) std::vector< uint8_t >;
%template(PathList) std::vector< fs::path >;
%template(Vec4List) std::vector< glm::vec4 >;
%clear std::vector< uint8_t > const & v;
%clear std::vector< fs::path > const & v;
%clear std::vector< glm::vec4 > const & v;

LV_LIST_ARGUMENT_ONLY(uint8_t)
LV_LIST_ARGUMENT_ONLY(fs::path)
LV_LIST_ARGUMENT_ONLY(glm::vec4)
