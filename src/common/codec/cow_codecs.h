#pragma once
// The record codec of the copy-on-write containers (common/cow_containers.h):
// a CowMap as the sorted name map it stands for (an object, entries in
// ascending byte order of the names; a name that comes twice on input keeps
// the later value), a CowList as a list. Their JSON forms are those of
// std::map<std::string, T> and std::vector<T>.
#include "common/codec/value_codecs.h"
#include "common/cow_containers.h"

namespace quenlor::codec {

template <class T>
struct ValueCodec<CowMap<T>> : NameMapCodec<CowMap<T>> {};

template <class T>
struct ValueCodec<CowList<T>> : ListCodec<CowList<T>> {};

}  // namespace quenlor::codec
