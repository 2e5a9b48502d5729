// The lists scripts pass to and get from the engine: `StringList` and `IntList`, the
// standard vectors with Python's sequence protocol. The library's generated accessors read
// through an empty vector's first or last element; these refuse first.
%include <std_vector.i>

%define LV_REFUSE_EMPTY(T, method)
%exception std::vector< T >::method {
    if (arg1->empty()) {
        SWIG_exception_fail(SWIG_IndexError, "list is empty");
    }
    $action
}
%enddef


%{
#include <functional>
#include <memory>
#include <string_view>
%}

%fragment("LumivoxPositions", "header", fragment="SwigPyIterator_T") {
// A position a script gets from a list or a map: the library's closed position that also
// knows the container it was taken from. It holds the container's Python object, so the
// container outlives it and no other container comes to its address while it exists.
template <typename Iterator>
class LumivoxPosition : public swig::SwigPyIteratorClosed_T<Iterator>
{
public:
    LumivoxPosition(Iterator current, Iterator first, Iterator last, PyObject* container, const void* owner)
        : swig::SwigPyIteratorClosed_T<Iterator>(current, first, last, container), m_owner(owner)
    {
    }
    // The stepped copies (`+`, `-`) stay positions of the same container.
    swig::SwigPyIterator* copy() const override { return new LumivoxPosition(*this); }
    const void* Owner() const { return m_owner; }

private:
    const void* m_owner;
};

template <typename Container>
static swig::SwigPyIterator* LumivoxPositionAt(Container& container, typename Container::iterator at, PyObject* self)
{
    return new LumivoxPosition<typename Container::iterator>(at, container.begin(), container.end(), self, &container);
}

// Whether a position handed to `erase` or `insert` is one this very list gave out and still
// points into it (`end` counts only where allowed). A position of another list never is, not
// even when that list's storage begins where this one's ends; the addresses are compared too,
// since a position taken before the list changed may point past its elements now.
template <typename Vector>
static bool LumivoxPositionWithin(const Vector& list, swig::SwigPyIterator* position, bool endAllowed)
{
    const auto* own = dynamic_cast<const LumivoxPosition<typename Vector::iterator>*>(position);
    if (own == nullptr || own->Owner() != &list)
        return false;
    const auto* at = std::to_address(own->get_current());
    const auto* first = list.data();
    const auto* last = first + list.size();
    std::less_equal<const void*> notAfter;
    if (!notAfter(first, at) || !notAfter(at, last))
        return false;
    return endAllowed || at != last;
}
}
%fragment("LumivoxPositions");

%{
// The library's slice operations take their bounds from the interpreter's old interface,
// which leaves them unset for a start or stop beyond the list: the bounds are clipped as
// Python clips them instead.
static int LumivoxSliceIndices(PyObject* slice, Py_ssize_t length, Py_ssize_t* start, Py_ssize_t* stop,
                               Py_ssize_t* step)
{
    if (PySlice_Unpack(slice, start, stop, step) < 0)
        return -1;
    PySlice_AdjustIndices(length, start, stop, *step);
    return 0;
}
#define PySlice_GetIndices LumivoxSliceIndices
%}

// The positions `insert` and `erase` take: the library's conversion, keeping the script's
// position for the checks, which refuse a position that is not this list's (an element
// position for `erase`, the end allowed for `insert` and the bounds of a range) and a range
// that runs backwards. The positions they give back belong to the list as well.
%define LV_CHECK_POSITIONS(T)
%typemap(in, noblock=1) std::vector< T >::iterator pos (swig::SwigPyIterator *position = 0),
                        std::vector< T >::iterator first (swig::SwigPyIterator *position = 0),
                        std::vector< T >::iterator last (swig::SwigPyIterator *position = 0) {
  if (!SWIG_IsOK(SWIG_ConvertPtr($input, SWIG_as_voidptrptr(&position), swig::SwigPyIterator::descriptor(), 0)) ||
      !dynamic_cast<swig::SwigPyIterator_T< std::vector< T >::iterator > *>(position)) {
    %argument_fail(SWIG_TypeError, "$type", $symname, $argnum);
  }
  $1 = static_cast<swig::SwigPyIterator_T< std::vector< T >::iterator > *>(position)->get_current();
}
%typemap(check, noblock=1) std::vector< T >::iterator pos {
  if (!LumivoxPositionWithin(*arg1, position$argnum, std::string_view("$symname").ends_with("_insert"))) {
    SWIG_exception_fail(SWIG_ValueError, "position is not within this list");
  }
}
%typemap(check, noblock=1) std::vector< T >::iterator first {
  if (!LumivoxPositionWithin(*arg1, position$argnum, true)) {
    SWIG_exception_fail(SWIG_ValueError, "position is not within this list");
  }
}
%typemap(check, noblock=1) std::vector< T >::iterator last {
  if (!LumivoxPositionWithin(*arg1, position$argnum, true)) {
    SWIG_exception_fail(SWIG_ValueError, "position is not within this list");
  }
  {
    // The library may hold the positions in its value wrapper, which converts to them.
    const std::vector< T >::iterator& lumivoxFirst = arg2;
    const std::vector< T >::iterator& lumivoxLast = $1;
    if (std::greater<const void*>()(std::to_address(lumivoxFirst), std::to_address(lumivoxLast))) {
      SWIG_exception_fail(SWIG_ValueError, "invalid range");
    }
  }
}
%typemap(out, noblock=1) std::vector< T >::iterator insert, std::vector< T >::iterator erase {
  $result = SWIG_NewPointerObj(LumivoxPositionAt(*arg1, $1, $self), swig::SwigPyIterator::descriptor(), SWIG_POINTER_OWN);
}
%enddef

// A list assigned to a slice of itself is copied first: the assignment would otherwise read
// from the storage it is resizing.
%define LV_COPY_SELF(T)
%typemap(check, noblock=1) std::vector< T > const & v {
    static std::vector< T > lumivoxSelfCopy;
    if ($1 == arg1) {
        lumivoxSelfCopy = *arg1;
        $1 = &lumivoxSelfCopy;
    }
}
%enddef

// Reading or deleting a slice that starts at or past the end: the library's bound adjustment
// leaves such a start unset (and reads from the list's first element); the slice is empty.
%define LV_EMPTY_SLICE_FROM_END(T, method)
%feature("pythonprepend") std::vector< T >::method %{
    if args and isinstance(args[0], slice):
        start, stop, step = args[0].indices(len(self))
        if step > 0 and start >= len(self):
            args = (slice(0, 0, 1),) + args[1:]
%}
%enddef

// The positions a script gets know the container's end: reading or stepping past it stops
// the iteration instead of reading an element that is not there. They also know the
// container (LumivoxPosition), iteration's included.
%define LV_CLOSED_POSITIONS(C)
%ignore C::begin;
%ignore C::end;
%ignore C::iterator(PyObject **PYTHON_SELF);
%rename(begin) C::lumivoxBegin;
%rename(end) C::lumivoxEnd;
%rename(iterator) C::lumivoxIterator;
%newobject C::lumivoxBegin;
%newobject C::lumivoxEnd;
%newobject C::lumivoxIterator;
%extend C {
    swig::SwigPyIterator *lumivoxBegin(PyObject **PYTHON_SELF) { return LumivoxPositionAt(*$self, $self->begin(), *PYTHON_SELF); }
    swig::SwigPyIterator *lumivoxEnd(PyObject **PYTHON_SELF) { return LumivoxPositionAt(*$self, $self->end(), *PYTHON_SELF); }
    swig::SwigPyIterator *lumivoxIterator(PyObject **PYTHON_SELF) { return LumivoxPositionAt(*$self, $self->begin(), *PYTHON_SELF); }
}
%enddef

// Every list class carries the same guards.
%define LV_LIST_GUARDS(T)
LV_REFUSE_EMPTY(T, front)
LV_REFUSE_EMPTY(T, back)
LV_REFUSE_EMPTY(T, pop_back)
LV_EMPTY_SLICE_FROM_END(T, __getitem__)
LV_EMPTY_SLICE_FROM_END(T, __delitem__)
LV_CHECK_POSITIONS(T)
LV_COPY_SELF(T)
LV_CLOSED_POSITIONS(std::vector< T >)
%enddef

LV_LIST_GUARDS(std::string)
LV_LIST_GUARDS(int)

%template(StringList) std::vector< std::string >;
%template(IntList) std::vector< int >;
%clear std::vector< std::string > const & v;
%clear std::vector< int > const & v;

// Outside the lists' own functions a list argument is a list object of the module: a Python
// sequence is refused with the argument's message, as every other class argument is; and a
// list result is a new list object that owns its copy (not a tuple).
%define LV_LIST_ARGUMENT_ONLY(T)
%typemap(in, noblock=1) std::vector< T > (void *argp = 0, int res = 0) {
  res = SWIG_ConvertPtr($input, &argp, $descriptor(std::vector< T,std::allocator< T > > *), 0);
  if (!SWIG_IsOK(res)) {
    %argument_fail(SWIG_TypeError, "$type", $symname, $argnum);
  }
  if (!argp) {
    %argument_nullref("$type", $symname, $argnum);
  }
  $1 = *%reinterpret_cast(argp, std::vector< T > *);
}
%typemap(in, noblock=1) std::vector< T > const & (void *argp = 0, int res = 0) {
  res = SWIG_ConvertPtr($input, &argp, $descriptor, 0);
  if (!SWIG_IsOK(res)) {
    %argument_fail(SWIG_TypeError, "$type", $symname, $argnum);
  }
  if (!argp) {
    %argument_nullref("$type", $symname, $argnum);
  }
  $1 = %reinterpret_cast(argp, $ltype);
}
%typemap(freearg) std::vector< T > const & "";
%typemap(out, noblock=1) std::vector< T > {
  $result = SWIG_NewPointerObj(new std::vector< T >(std::move($1)), $descriptor(std::vector< T,std::allocator< T > > *), SWIG_POINTER_OWN);
}
%typemap(typecheck, precedence=SWIG_TYPECHECK_POINTER, noblock=1) std::vector< T >, std::vector< T > const & {
  void *vptr = 0;
  $1 = SWIG_CheckState(SWIG_ConvertPtr($input, &vptr, $descriptor(std::vector< T,std::allocator< T > > *), SWIG_POINTER_NO_NULL));
}
%enddef
LV_LIST_ARGUMENT_ONLY(std::string)
LV_LIST_ARGUMENT_ONLY(int)
