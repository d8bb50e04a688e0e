// torvane.h - every public header of the object library (and of the platform library) in one
// include.
//
//   #include <torvane/torvane.h>
//
// Containers, reflective classes with their fields and the registry, streams with their
// compression adapters, and the object-graph formats.
#pragma once

#include <keshbase/keshbase.h>

#include <torvane/ArrayField.h>
#include <torvane/ArrayFieldAbstract.h>
#include <torvane/ArrayMemberField.h>
#include <torvane/ArrayStorage.h>
#include <torvane/ChunkProcessor.h>
#include <torvane/ChunkProcessorBinary.h>
#include <torvane/ChunkProcessorXML.h>
#include <torvane/ClassObject.h>
#include <torvane/Core.h>
#include <torvane/Export.h>
#include <torvane/Extensible.h>
#include <torvane/FieldObject.h>
#include <torvane/FieldPlan.h>
#include <torvane/FileStream.h>
#include <torvane/Image.h>
#include <torvane/LibraryBase.h>
#include <torvane/Libtorvane.h>
#include <torvane/MemberField.h>
#include <torvane/MemoryStream.h>
#include <torvane/NonCopyable.h>
#include <torvane/Object.h>
#include <torvane/ObjectArrayFieldAbstract.h>
#include <torvane/ObjectArrayMemberField.h>
#include <torvane/ObjectDatabase.h>
#include <torvane/ObjectFieldAbstract.h>
#include <torvane/ObjectMemberField.h>
#include <torvane/ObjectStreamFormat.h>
#include <torvane/ObjectSystem.h>
#include <torvane/Platform.h>
#include <torvane/PrimitiveField.h>
#include <torvane/PrimitiveFieldAbstract.h>
#include <torvane/PrimitiveMemberField.h>
#include <torvane/PrimitiveOperator.h>
#include <torvane/PrimitiveOperatorBE.h>
#include <torvane/PrimitiveOperatorBinary.h>
#include <torvane/PrimitiveOperatorEndian.h>
#include <torvane/PrimitiveOperatorLE.h>
#include <torvane/PrimitiveOperatorXML.h>
#include <torvane/ReflectiveClass.h>
#include <torvane/SelfRegister.h>
#include <torvane/SerializeHandler.h>
#include <torvane/SerializeHandlerBinary.h>
#include <torvane/SerializeHandlerBinaryBE.h>
#include <torvane/SerializeHandlerBinaryLE.h>
#include <torvane/SerializeHandlerBinaryLZSS.h>
#include <torvane/SerializeHandlerBinaryLZW.h>
#include <torvane/SerializeHandlerRaw.h>
#include <torvane/SerializeHandlerRawLZSS.h>
#include <torvane/SerializeHandlerRawLZW.h>
#include <torvane/SerializeHandlerXML.h>
#include <torvane/Serializer.h>
#include <torvane/Stream.h>
#include <torvane/StreamAdapter.h>
#include <torvane/StreamAdapterLZSS.h>
#include <torvane/StreamAdapterLZW.h>
#include <torvane/StreamAdapterRLE.h>
#include <torvane/String.h>
#include <torvane/System.h>
#include <torvane/SystemHookInterface.h>
#include <torvane/TCPStream.h>
#include <torvane/Tree.h>
