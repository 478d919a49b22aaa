<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en" sourcelanguage="hu">
<context>
    <name>CfgFrame</name>
    <message>
        <source>A kapcsolat típusa</source>
        <translation>Connection type</translation>
    </message>
    <message>
        <source>soros porti kapcsolat</source>
        <translation>serial port connection</translation>
    </message>
    <message>
        <source>TCP/IP (internet vagy ethernet hálózat)</source>
        <translation>TCP/IP (internet or Ethernet network)</translation>
    </message>
    <message>
        <source>A használt soros port:</source>
        <translation>Serial port:</translation>
    </message>
    <message>
        <source>A soros porti baudrate:</source>
        <translation>Baud rate:</translation>
    </message>
    <message>
        <source>Az IP-cím és a TCP-port (kettősponttal elválasztva):</source>
        <translation>The IP address and the TCP port (separated by a colon):</translation>
    </message>
    <message>
        <source>A készülék KRT-címe:</source>
        <translation>Device KRT address:</translation>
    </message>
</context>
<context>
    <name>Clock</name>
    <message>
        <source>Rendben, az időt módosítottam.</source>
        <translation>Done, I have set the time.</translation>
    </message>
    <message>
        <source>Nem tudtam beállítani az időt. A hiba oka: </source>
        <translation>I could not set the time. The reason: </translation>
    </message>
    <message>
        <source>Nem tudtam leolvasni az időt. A hiba oka: </source>
        <translation>I could not read the time. The reason: </translation>
    </message>
</context>
<context>
    <name>LinkErrors</name>
    <message>
        <source>OK</source>
        <translation>OK</translation>
    </message>
    <message>
        <source>Érvénytelen készülékcím.</source>
        <translation>Invalid device address.</translation>
    </message>
    <message>
        <source>A kapcsolat nem aktív.</source>
        <translation>The connection is not active.</translation>
    </message>
    <message>
        <source>A kapcsolat nem elérhető - ellenőrizze a soros port / IP-cím beállításait.</source>
        <translation>The connection is not available - check the serial port / IP address settings.</translation>
    </message>
    <message>
        <source>Túl gyors adatküldés.</source>
        <translation>Data sent too fast.</translation>
    </message>
    <message>
        <source>A készülék nem válaszol.</source>
        <translation>The device does not answer.</translation>
    </message>
    <message>
        <source>A kapcsolat nem elérhető - a megnyitni kívánt soros portot már megnyitották.</source>
        <translation>The connection is not available - the serial port to be opened is already open.</translation>
    </message>
    <message>
        <source>A kapcsolat nem elérhető - a megnyitni kívánt soros port nem létezik.</source>
        <translation>The connection is not available - the serial port to be opened does not exist.</translation>
    </message>
    <message>
        <source>Belső hiba.</source>
        <translation>Internal error.</translation>
    </message>
    <message>
        <source>Ismeretlen hiba.</source>
        <translation>Unknown error.</translation>
    </message>
</context>
<context>
    <name>MainWindow</name>
    <message>
        <source>A KRT protokoll típusa</source>
        <translation>KRT protocol variant</translation>
    </message>
    <message>
        <source>Többesküldés a hálózaton lévő összes készüléknek</source>
        <translation>Broadcast to every device on the network</translation>
    </message>
    <message>
        <source>A pontos idő beállítása</source>
        <translation>Set the exact time</translation>
    </message>
    <message>
        <source>A készülék által mutatott idő:</source>
        <translation>Time shown by the device:</translation>
    </message>
    <message>
        <source>Az idő leolvasása</source>
        <translation>Read the time</translation>
    </message>
    <message>
        <source>Kilépés</source>
        <translation>Exit</translation>
    </message>
</context>
<context>
    <name>krt</name>
    <message>
        <source>A parancs elmaradt: a kapcsolatot kikapcsolták, mielőtt végrehajtódott volna.</source>
        <translation>The command was dropped: the link was switched off before it was done.</translation>
    </message>
    <message>
        <source>A készülék nem a parancsnak megfelelő választ adta.</source>
        <translation>The device&apos;s answer is not the one the command expects.</translation>
    </message>
    <message>
        <source>A parancs nem kerülhetett előre, amíg egy másik futott.</source>
        <translation>The command could not go first while another one was running.</translation>
    </message>
    <message>
        <source>A parancs nem fér el egy keretben.</source>
        <translation>The command does not fit in a frame.</translation>
    </message>
    <message>
        <source>A készülék válaszában nincs érvényes időérték.</source>
        <translation>The device&apos;s answer holds no valid clock value.</translation>
    </message>
</context>
</TS>
