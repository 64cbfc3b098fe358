<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<!-- A line's own translation, as a translator makes it from the template
     tools/operator/translations/zelk-qrt-operator_en.ts: two of its texts in German. -->
<TS version="2.1" language="de">
<context>
    <name>zelk::operator_::SetupView</name>
    <message>
        <source>Start</source>
        <translation>Starten</translation>
    </message>
</context>
<context>
    <name>FixtureTile</name>
    <message>
        <source>waiting</source>
        <translation>wartet</translation>
    </message>
</context>
</TS>
