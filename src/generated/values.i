// The vector values of the mathematics library as the module shows them, and the ordering
// of block grid positions. Only what scripts reach is declared: the components and a
// constructor from them.
%ignore glm::highp;
namespace glm {
enum qualifier { highp };

template <typename T, qualifier Q> struct tvec2 {
    T x;
    T y;
    tvec2(T x, T y);
};
template <typename T, qualifier Q> struct tvec3 {
    T x;
    T y;
    T z;
    tvec3(T x, T y, T z);
};
template <typename T, qualifier Q> struct tvec4 {
    T x;
    T y;
    T z;
    T w;
    tvec4(T x, T y, T z, T w);
};

typedef tvec2<int, highp> ivec2;
typedef tvec3<int, highp> ivec3;
typedef tvec2<float, highp> vec2;
typedef tvec3<float, highp> vec3;
typedef tvec4<float, highp> vec4;
}

#ifdef SWIGCSHARP
// The vectors are plain values with a default state: one passed by value is copied into a
// local, not into a heap-held wrapper made for every call.
%feature("novaluewrapper") glm::tvec2<int, glm::highp>;
%feature("novaluewrapper") glm::tvec3<int, glm::highp>;
%feature("novaluewrapper") glm::tvec2<float, glm::highp>;
%feature("novaluewrapper") glm::tvec3<float, glm::highp>;
#endif
%template(ivec2) glm::tvec2<int, glm::highp>;
%template(ivec3) glm::tvec3<int, glm::highp>;
%template(vec2) glm::tvec2<float, glm::highp>;
%template(vec3) glm::tvec3<float, glm::highp>;
#ifdef SWIGPYTHON
%template(vec4) glm::tvec4<float, glm::highp>;
#endif

struct comparator {
    bool operator()(const glm::ivec3& a, const glm::ivec3& b) const;
};
