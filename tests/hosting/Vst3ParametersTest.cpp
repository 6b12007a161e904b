// The VST3 build's parameters as a host reads them from the plug-in's edit controller (as Ardour does):
// the choices are lists, so the host offers their items by name, and the plug-in's own Bypass is the
// host's bypass and the only parameter of that name.
#include <juce_core/juce_core.h>

// The VST3 SDK's interfaces (JUCE's copy) draw warnings of the house settings.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wshadow"
#include <pluginterfaces/base/ipluginbase.h>
#include <pluginterfaces/vst/ivstaudioprocessor.h>
#include <pluginterfaces/vst/ivstcomponent.h>
#include <pluginterfaces/vst/ivsteditcontroller.h>
#include <pluginterfaces/vst/ivstmessage.h>
#pragma GCC diagnostic pop

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <map>

using namespace Steinberg;

namespace
{
// A class of the module's factory, made and initialised; released at the end.
template <typename Interface>
struct Made
{
    Interface* object = nullptr;
    ~Made()
    {
        if (object != nullptr)
        {
            object->terminate();
            object->release();
        }
    }
};

template <typename Interface>
bool make (IPluginFactory& factory, const char* category, Made<Interface>& made)
{
    for (int32 i = 0; i < factory.countClasses(); ++i)
    {
        PClassInfo info;
        if (factory.getClassInfo (i, &info) == kResultOk && std::strcmp (info.category, category) == 0
            && factory.createInstance (info.cid, Interface::iid, reinterpret_cast<void**> (&made.object)) == kResultOk)
            return made.object->initialize (nullptr) == kResultOk;
    }
    return false;
}

juce::String text (const Vst::String128 s)
{
    return juce::String (juce::CharPointer_UTF16 (reinterpret_cast<const juce::CharPointer_UTF16::CharType*> (s)));
}
} // namespace

TEST (Vst3Parameters, ChoicesAreListsAndTheBypassIsTheHosts)
{
    void* module = dlopen (OLVANTO_VST3_BINARY, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE (module, nullptr) << dlerror();
    const auto entry = reinterpret_cast<bool (*) (void*)> (dlsym (module, "ModuleEntry"));
    const auto getFactory = reinterpret_cast<IPluginFactory* (*) ()> (dlsym (module, "GetPluginFactory"));
    ASSERT_TRUE (entry != nullptr && getFactory != nullptr);
    ASSERT_TRUE (entry (module));
    IPluginFactory* factory = getFactory();
    ASSERT_NE (factory, nullptr);

    {
        // The controller learns of the processor's parameters once connected to the component.
        Made<Vst::IComponent> component;
        Made<Vst::IEditController> controller;
        ASSERT_TRUE (make (*factory, kVstAudioEffectClass, component));
        ASSERT_TRUE (make (*factory, kVstComponentControllerClass, controller));
        Vst::IConnectionPoint *componentPoint = nullptr, *controllerPoint = nullptr;
        component.object->queryInterface (Vst::IConnectionPoint::iid, reinterpret_cast<void**> (&componentPoint));
        controller.object->queryInterface (Vst::IConnectionPoint::iid, reinterpret_cast<void**> (&controllerPoint));
        ASSERT_TRUE (componentPoint != nullptr && controllerPoint != nullptr);
        componentPoint->connect (controllerPoint);
        controllerPoint->connect (componentPoint);

        std::map<juce::String, Vst::ParameterInfo> byTitle;
        int bypasses = 0;
        for (int32 i = 0; i < controller.object->getParameterCount(); ++i)
        {
            Vst::ParameterInfo info {};
            ASSERT_EQ (controller.object->getParameterInfo (i, info), kResultOk);
            byTitle[text (info.title)] = info;
            bypasses += text (info.title) == "Bypass" ? 1 : 0;
        }

        EXPECT_EQ (bypasses, 1);
        EXPECT_NE (byTitle["Bypass"].flags & Vst::ParameterInfo::kIsBypass, 0);
        const std::pair<const char*, int> lists[] = { { "Key", 11 }, { "Scale", 3 }, { "Keep Outside", 1 } };
        for (const auto& [title, steps] : lists)
        {
            EXPECT_NE (byTitle[title].flags & Vst::ParameterInfo::kIsList, 0) << title;
            EXPECT_EQ (byTitle[title].stepCount, steps) << title;
            Vst::String128 name {};
            ASSERT_EQ (controller.object->getParamStringByValue (byTitle[title].id, 1.0, name), kResultOk);
            EXPECT_EQ (text (name), juce::String (title) == "Key"     ? "B"
                                    : juce::String (title) == "Scale" ? "Custom"
                                                                      : "On");
        }
        // switches and continuous controls are no lists
        for (const char* title : { "Note C", "Amount", "Reference" })
            EXPECT_EQ (byTitle[title].flags & Vst::ParameterInfo::kIsList, 0) << title;

        componentPoint->disconnect (controllerPoint);
        controllerPoint->disconnect (componentPoint);
        componentPoint->release();
        controllerPoint->release();
    }
    factory->release();
}
