import QtQuick
import QtTest
Item { TestCase { name: "placeholder"; function test_x() {} } }
