/*
 * Turns component class names, given as strings, into component objects added to a tool. Two fixed
 * tables feed it: an ordered list of names and a map from name to a creator object whose type
 * fixes the C++ class to build. The first call that needs the registry walks the list, looks each
 * name up in the map and stores the matches, both by name for lookup and in list order for
 * reporting. Creation then checks the tool, looks the name up and lets the creator add the
 * component to the tool. The tables and the registry are function-local statics, so they are built
 * on first use and stay valid until the program ends.
 */
#include "toolchain/toolchainclassregistry.h"

#include <map>
#include <mutex>

#include "sbframework/sblog.h"
#include "toolchain/defaulttoolmenuaction.h"
#include "toolchain/defaulttoolobjectmover.h"
#include "toolchain/defaulttooldevices.h"
#include "toolchain/defaulttoolscene.h"
#include "toolchain/radialmenucomponent.h"
#include "toolchain/components/transformationtool/transformationtool.h"
#include "toolchain/components/transformationtool/transformationtoolmenuhandler.h"
#include "toolchain/components/transformationtool/transformationtoolscene.h"
#include "toolchain/linepointercomponent.h"
#include "toolchain/movementcomponent.h"
#include "toolchain/swipecontrolcomponent.h"
#include "toolchain/teleportcomponent.h"
#include "toolchain/toolchaintool.h"
// The cut-plane tool.
#include "toolchain/components/cutplanetool/cutplane.h"
#include "toolchain/components/cutplanetool/cutplanetoolmenuhandler.h"
#include "toolchain/components/cutplanetool/cutplanetoolscene.h"
// The annotation tools: counting, decorator, drawing and label.
#include "toolchain/components/countingtool/countingtoollogic.h"
#include "toolchain/components/countingtool/countingtoolmenuhandler.h"
#include "toolchain/components/countingtool/countingtoolscene.h"
#include "toolchain/components/decoratortool/decoratortoollogic.h"
#include "toolchain/components/decoratortool/decoratortoolmenuhandler.h"
#include "toolchain/components/decoratortool/decoratortoolscene.h"
#include "toolchain/components/drawingtool/drawingtoollogic.h"
#include "toolchain/components/drawingtool/drawingtoolmenuhandler.h"
#include "toolchain/components/labeltool/labeltoollogic.h"
// The measuring, coordinate read-out and multivariate data tools.
#include "toolchain/components/coordinatetool/coordinatereaderscene.h"
#include "toolchain/components/coordinatetool/coordinatetoolmenuhandler.h"
#include "toolchain/components/measuringtool/measuringtoollogic.h"
#include "toolchain/components/measuringtool/measuringtoolmenuhandler.h"
#include "toolchain/components/measuringtool/measuringtoolscene.h"
#include "toolchain/components/multivariatedatatool/multivariatedatatoollogic.h"
#include "toolchain/components/multivariatedatatool/multivariatedatatoolmenuhandler.h"
// The time-frame tools: onion tracker and point tracer.
#include "toolchain/components/oniontrackertool/oniontrackertoollogic.h"
#include "toolchain/components/oniontrackertool/oniontrackertoolmenuhandler.h"
#include "toolchain/components/oniontrackertool/oniontrackertoolscene.h"
#include "toolchain/components/pointtracertool/pointtracerlogic.h"
#include "toolchain/components/pointtracertool/pointtracertoolmenuhandler.h"
#include "toolchain/components/pointtracertool/pointtracertoolscene.h"
#include "toolchain/components/meshreviewtool/meshreviewtoollogic.h"
#include "toolchain/components/meshreviewtool/meshreviewtoolmenuhandler.h"
#include "toolchain/components/meshreviewtool/meshreviewtoolscene.h"
#include "toolchain/components/meshselectortool/meshselectortoollogic.h"
#include "toolchain/components/meshselectortool/meshselectortoolmenuhandler.h"
// The volume tools: ray caster, DVID slice and proofread tools.
#include "toolchain/components/dvidslicetool/dvidslicetoollogic.h"
#include "toolchain/components/dvidslicetool/dvidslicetoolmenuhandler.h"
#include "toolchain/components/dvidslicetool/dvidslicetoolscene.h"
#include "toolchain/components/proofreadtool/proofreadtoollogic.h"
#include "toolchain/components/proofreadtool/proofreadtoolscene.h"
#include "toolchain/components/raycastertool/raycastertoollogic.h"
#include "toolchain/components/raycastertool/raycastertoolmenuhandler.h"
// The region-of-interest tool.
#include "toolchain/components/roitool/roitoollogic.h"
#include "toolchain/components/roitool/roitoolmenuhandler.h"
#include "toolchain/components/roitool/roitoolscene.h"
// The collaboration tools.
#include "toolchain/components/multiplayertool/multiplayertoollogic.h"
#include "toolchain/components/multiplayertool/multiplayertoolmenuhandler.h"
#include "toolchain/components/narratortool/narratortoollogic.h"
#include "toolchain/components/narratortool/narratortoolmenuhandler.h"
#include "toolchain/components/voicerecordertool/voicerecordertoollogic.h"
#include "toolchain/components/voicerecordertool/voicerecordertoolmenuhandler.h"
// The presentation tools.
#include "toolchain/components/cameratool/cameratoollogic.h"
#include "toolchain/components/keyframetool/keyframetoollogic.h"
#include "toolchain/components/keyframetool/keyframetoolmenuhandler.h"
#include "toolchain/components/keyframetool/keyframetoolscene.h"
#include "toolchain/components/dronedirectortool/dronedirectortoollogic.h"
#include "toolchain/components/dronedirectortool/dronedirectortoolmenuhandler.h"
#include "toolchain/components/meshcorrectortool/meshcorrectortoollogic.h"
#include "toolchain/components/meshcorrectortool/meshcorrectortoolmenuhandler.h"
#include "toolchain/components/meshcorrectortool/meshcorrectortoolscene.h"
#include "toolchain/components/swctool/swctoollogic.h"
#include "toolchain/components/swctool/swctoolmenuhandler.h"
#include "toolchain/components/swctool/swctoolscene.h"

namespace
{

// Binds one component class at compile time behind the common creator interface, so that a name
// found at run time can lead to a typed AddComponent call. It holds no data, which is why a single
// instance per class can serve every tool and both hands.
template <class T> class ToolchainClassCreator final : public IToolchainClassCreator
{
public:
    // Dereferences the tool without a check, so the caller must rule out null first, as
    // CreateToolchainComponent does. T has to derive from ToolComponent, or the returned pointer
    // does not convert and the table entry for that class fails to compile.
    ToolComponent* Create(ToolchainTool* tool) override { return tool->AddComponent<T>(); }
};

// Every component class name of the engine, in registration order. A class joins the
// registry when it is built: its creator goes into Creators() below, under its name.
const std::vector<std::string>& ClassNames()
{
    // The position in this list decides the order of registration, of the log lines and of the
    // result of RegisteredToolchainClasses. The spelling must match the key in BuiltClasses
    // exactly, including case. A name entered twice would be logged and reported twice, though the
    // lookup map would still hold it once.
    static const std::vector<std::string> names = {
    "DefaultToolScene",
    "DefaultToolDevices",
    "DefaultToolMenuAction",
    "DefaultToolObjectMover",
    "TeleportComponent",
    "LinePointerComponent",
    "TransformationTool",
    "CutPlane",
    "CutPlaneToolScene",
    "SWCToolScene",
    "SWCToolLogic",
    "CountingToolScene",
    "CountingToolLogic",
    "MeasuringToolLogic",
    "MeasuringToolScene",
    "RoiToolLogic",
    "RoiToolScene",
    "RoiToolMenuHandler",
    "CoordinateReaderScene",
    "OnionTrackerToolLogic",
    "OnionTrackerToolScene",
    "DecoratorToolScene",
    "DecoratorToolLogic",
    "MeshSelectorToolLogic",
    "MeshCorrectorToolLogic",
    "MeshCorrectorToolScene",
    "PointTracerLogic",
    "PointTracerToolScene",
    "CameraToolLogic",
    "MultivariateDataToolLogic",
    "MultivariateDataToolMenuHandler",
    "VoiceRecorderToolLogic",
    "VoiceRecorderToolMenuHandler",
    "RadialMenuComponent",
    "MultiplayerToolMenuHandler",
    "MultiplayerToolLogic",
    "SwipeControlComponent",
    "LabelToolLogic",
    "KeyFrameToolLogic",
    "KeyFrameToolScene",
    "KeyFrameToolMenuHandler",
    "ProofreadToolLogic",
    "ProofreadToolScene",
    "MeshReviewToolLogic",
    "MeshReviewToolScene",
    "MeshReviewToolMenuHandler",
    "DVIDSliceToolLogic",
    "DVIDSliceToolScene",
    "DVIDSliceToolMenuHandler",
    "DroneDirectorToolLogic",
    "DroneDirectorToolScene",
    "DroneDirectorToolMenuHandler",
    "RayCasterToolLogic",
    "RayCasterToolMenuHandler",
    "NarratorToolLogic",
    "NarratorToolMenuHandler",
    "SWCToolMenuHandler",
    "TransformationToolMenuHandler",
    "TransformationToolScene",
    "CutPlaneToolMenuHandler",
    "CountingToolMenuHandler",
    "MeasuringToolMenuHandler",
    "CoordinateToolMenuHandler",
    "OnionTrackerToolMenuHandler",
    "DecoratorToolMenuHandler",
    "MeshSelectorToolMenuHandler",
    "MeshCorrectorToolMenuHandler",
    "PointTracerToolMenuHandler",
    "DrawingToolLogic",
    "DrawingToolMenuHandler",
    "MovementComponent",
    };
    // Returning a reference is sound because the list is a static that is never changed after it
    // is built.
    return names;
}

// Gives the address of the one creator object for T. Each T instantiates its own copy of this
// function and so its own static, while repeated calls with the same T give the same pointer. For
// example, the entries "DefaultToolScene" and "DroneDirectorToolScene" both call it with
// DefaultToolScene and therefore share one creator.
template <class T> IToolchainClassCreator* Creator()
{
    // Static storage keeps the pointer valid after the return. The maps that hold it do not own
    // it, so nothing may delete it.
    static ToolchainClassCreator<T> creator;
    // The pointer converts to the interface here, which lets creators of unrelated classes sit in
    // one map.
    return &creator;
}

// The creators of the classes built so far, by name.
const std::map<std::string, IToolchainClassCreator*>& BuiltClasses()
{
    // The key is the public name and the template argument is the class that gets built; the two
    // need not agree, as "DroneDirectorToolScene" shows. The order of the entries here has no
    // effect, since the map sorts by key and registration follows ClassNames. Of two entries with
    // the same key, std::map keeps the first and drops the other without an error. An entry whose
    // key is not in ClassNames is never registered, so a new class needs a line in both tables.
    static const std::map<std::string, IToolchainClassCreator*> built = {
        {"DefaultToolScene", Creator<DefaultToolScene>()},
        {"DefaultToolDevices", Creator<DefaultToolDevices>()},
        // Pointing at the tablet and display, grabbing the scene's objects.
        {"DefaultToolMenuAction", Creator<DefaultToolMenuAction>()},
        {"DefaultToolObjectMover", Creator<DefaultToolObjectMover>()},
        {"RadialMenuComponent", Creator<RadialMenuComponent>()},
        // Moving through the scene: teleport, swipe turns and flight, grab-to-move.
        {"TeleportComponent", Creator<TeleportComponent>()},
        {"SwipeControlComponent", Creator<SwipeControlComponent>()},
        {"MovementComponent", Creator<MovementComponent>()},
        // The transformation tool and the laser it draws with.
        {"LinePointerComponent", Creator<LinePointerComponent>()},
        {"TransformationTool", Creator<TransformationTool>()},
        {"TransformationToolScene", Creator<TransformationToolScene>()},
        {"TransformationToolMenuHandler", Creator<TransformationToolMenuHandler>()},
        // The cut-plane tool.
        {"CutPlane", Creator<CutPlane>()},
        {"CutPlaneToolScene", Creator<CutPlaneToolScene>()},
        {"CutPlaneToolMenuHandler", Creator<CutPlaneToolMenuHandler>()},
        // The volume tools: ray caster, DVID slice and proofread tools.
        {"RayCasterToolLogic", Creator<RayCasterToolLogic>()},
        {"RayCasterToolMenuHandler", Creator<RayCasterToolMenuHandler>()},
        {"DVIDSliceToolLogic", Creator<DVIDSliceToolLogic>()},
        {"DVIDSliceToolScene", Creator<DVIDSliceToolScene>()},
        {"DVIDSliceToolMenuHandler", Creator<DVIDSliceToolMenuHandler>()},
        {"ProofreadToolLogic", Creator<ProofreadToolLogic>()},
        {"ProofreadToolScene", Creator<ProofreadToolScene>()},
        // The region-of-interest tool.
        {"RoiToolLogic", Creator<RoiToolLogic>()},
        {"RoiToolScene", Creator<RoiToolScene>()},
        {"RoiToolMenuHandler", Creator<RoiToolMenuHandler>()},
        // The collaboration tools.
        {"VoiceRecorderToolLogic", Creator<VoiceRecorderToolLogic>()},
        {"VoiceRecorderToolMenuHandler", Creator<VoiceRecorderToolMenuHandler>()},
        {"MultiplayerToolMenuHandler", Creator<MultiplayerToolMenuHandler>()},
        {"MultiplayerToolLogic", Creator<MultiplayerToolLogic>()},
        {"NarratorToolLogic", Creator<NarratorToolLogic>()},
        {"NarratorToolMenuHandler", Creator<NarratorToolMenuHandler>()},
        // The annotation tools.
        {"CountingToolScene", Creator<CountingToolScene>()},
        {"CountingToolLogic", Creator<CountingToolLogic>()},
        {"CountingToolMenuHandler", Creator<CountingToolMenuHandler>()},
        {"DecoratorToolScene", Creator<DecoratorToolScene>()},
        {"DecoratorToolLogic", Creator<DecoratorToolLogic>()},
        {"DecoratorToolMenuHandler", Creator<DecoratorToolMenuHandler>()},
        {"DrawingToolLogic", Creator<DrawingToolLogic>()},
        {"DrawingToolMenuHandler", Creator<DrawingToolMenuHandler>()},
        {"LabelToolLogic", Creator<LabelToolLogic>()},
        {"MeasuringToolLogic", Creator<MeasuringToolLogic>()},
        {"MeasuringToolScene", Creator<MeasuringToolScene>()},
        {"MeasuringToolMenuHandler", Creator<MeasuringToolMenuHandler>()},
        {"CoordinateReaderScene", Creator<CoordinateReaderScene>()},
        {"CoordinateToolMenuHandler", Creator<CoordinateToolMenuHandler>()},
        {"MultivariateDataToolLogic", Creator<MultivariateDataToolLogic>()},
        {"MultivariateDataToolMenuHandler", Creator<MultivariateDataToolMenuHandler>()},
        // The time-frame tools.
        {"OnionTrackerToolLogic", Creator<OnionTrackerToolLogic>()},
        {"OnionTrackerToolScene", Creator<OnionTrackerToolScene>()},
        {"OnionTrackerToolMenuHandler", Creator<OnionTrackerToolMenuHandler>()},
        {"PointTracerLogic", Creator<PointTracerLogic>()},
        {"PointTracerToolScene", Creator<PointTracerToolScene>()},
        {"PointTracerToolMenuHandler", Creator<PointTracerToolMenuHandler>()},
        // The presentation tools.
        {"CameraToolLogic", Creator<CameraToolLogic>()},
        {"KeyFrameToolLogic", Creator<KeyFrameToolLogic>()},
        {"KeyFrameToolScene", Creator<KeyFrameToolScene>()},
        {"KeyFrameToolMenuHandler", Creator<KeyFrameToolMenuHandler>()},
        // The studio camera director's scene adds nothing to the default scene.
        {"DroneDirectorToolLogic", Creator<DroneDirectorToolLogic>()},
        {"DroneDirectorToolScene", Creator<DefaultToolScene>()},
        {"DroneDirectorToolMenuHandler", Creator<DroneDirectorToolMenuHandler>()},
        // The mesh corrector.
        {"MeshCorrectorToolLogic", Creator<MeshCorrectorToolLogic>()},
        {"MeshCorrectorToolScene", Creator<MeshCorrectorToolScene>()},
        {"MeshCorrectorToolMenuHandler", Creator<MeshCorrectorToolMenuHandler>()},
        // The mesh review and mesh selector tools.
        {"MeshReviewToolLogic", Creator<MeshReviewToolLogic>()},
        {"MeshReviewToolScene", Creator<MeshReviewToolScene>()},
        {"MeshReviewToolMenuHandler", Creator<MeshReviewToolMenuHandler>()},
        {"MeshSelectorToolLogic", Creator<MeshSelectorToolLogic>()},
        {"MeshSelectorToolMenuHandler", Creator<MeshSelectorToolMenuHandler>()},
        // The neuron tracing tool.
        {"SWCToolScene", Creator<SWCToolScene>()},
        {"SWCToolLogic", Creator<SWCToolLogic>()},
        {"SWCToolMenuHandler", Creator<SWCToolMenuHandler>()},
    };
    // The first call builds the whole map and with it every creator object, but no component:
    // those come into being only when Create is called.
    return built;
}

// The result of joining both tables, kept in two forms because each answers a different question.
// Both members are filled together and hold the same names.
struct Registry
{
    // Serves the lookup by name when a component is created. The pointers refer to the static
    // creators and are not owned.
    std::map<std::string, IToolchainClassCreator*> creators;
    // Keeps the registration order, which the map would lose by sorting: "DefaultToolScene" comes
    // first here, while the map would start with "CameraToolLogic".
    std::vector<std::string> order;
};

// Fills the registry on first use: the built classes in table order, one log line each.
const Registry& GetRegistry()
{
    // Static storage also lets the lambda below use the registry without capturing it.
    static Registry registry;
    // Shared by all calls and threads, so that the filling happens once for the whole process.
    static std::once_flag filled;
    // Threads that arrive during the first call wait here until the filling is done, so none sees
    // a half-filled registry. Nothing called from the lambda may come back to GetRegistry, because
    // it would wait on the very call it is part of.
    std::call_once(filled, [] {
        const std::map<std::string, IToolchainClassCreator*>& built = BuiltClasses();
        // The loop runs over the names and not over the map, which gives the registry its fixed
        // order.
        for (const std::string& name : ClassNames())
        {
            const auto found = built.find(name);
            // A listed name without a creator is passed over without a log line. It then stays
            // visible through ToolchainClassNames but is absent from RegisteredToolchainClasses
            // and cannot be created.
            if (found == built.end())
                continue;
            Print(LOG_INFO, "Registered toolchain class: %s", name.c_str());
            registry.creators[name] = found->second;
            registry.order.push_back(name);
        }
    });
    // After the filling the registry is only read, through a const reference, so later calls need
    // no lock.
    return registry;
}

} // namespace

// Gives the full list of names whether or not a creator exists for them. It does not fill the
// registry and therefore writes no log lines.
const std::vector<std::string>& ToolchainClassNames()
{
    return ClassNames();
}

// Gives only the names that can be created, in registration order. The result is a copy the caller
// may change freely, and the first use may trigger the filling and its log output.
std::vector<std::string> RegisteredToolchainClasses()
{
    return GetRegistry().order;
}

// Adds the component registered under the name to the tool and returns it, or returns null when
// the tool is null or the name is unknown. Callers have to test the result, as neither case is
// logged or thrown here. The match is exact: "CutPlane" finds a creator, "cutPlane" and an empty
// string do not.
ToolComponent* CreateToolchainComponent(ToolchainTool* tool, const std::string& name)
{
    // Comes before the registry is touched, since the creator uses the pointer unchecked. A call
    // with a null tool thus does not cause the filling either.
    if (tool == nullptr)
        return nullptr;
    const Registry& registry = GetRegistry();
    // Uses find because operator[] would not compile on the const map, and on a mutable one would
    // insert a null creator for each unknown name.
    const auto found = registry.creators.find(name);
    // The end test must guard the access to second. Every stored creator is non-null, because each
    // comes from the address of a static object, so no further check is needed.
    return found != registry.creators.end() ? found->second->Create(tool) : nullptr;
}
