#pragma once
// The fixture of the tool's tests on the engine's own modules: the modules
// registered and a temporary folder for the files of each render.
#include "engine/modules/EngineModules.h"

#include <gtest/gtest.h>

#include <QString>
#include <QTemporaryDir>

#include <string>

namespace patchrender_test {

class RenderToolTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        Nox::T8::registerEngineModules();
    }
    std::string file(const std::string& name) const { return dir.filePath(QString::fromStdString(name)).toStdString(); }

    QTemporaryDir dir;
};

} // namespace patchrender_test
