#!/usr/bin/env python3
"""Writes the expected property-stream images of the records the site tests build.

The images are composed here straight from the stream layout (signature, class name, empty
object name, name/type/value triples, two end bytes), independently of the C++ writer, so the
tests compare the writer against the layout rather than against itself.
"""
import struct


def short(b):
    return bytes([len(b)]) + b


def integer(name, v):
    if -128 <= v <= 127:
        return short(name) + bytes([2]) + struct.pack('<b', v)
    if -32768 <= v <= 32767:
        return short(name) + bytes([3]) + struct.pack('<h', v)
    return short(name) + bytes([4]) + struct.pack('<i', v)


def boolean(name, v):
    return short(name) + bytes([9 if v else 8])


def string(name, v):
    if not v:
        return b''
    b = v.encode('latin-1')
    if len(b) < 256:
        return short(name) + bytes([6]) + short(b)
    return short(name) + bytes([12]) + struct.pack('<I', len(b)) + b


def image(props):
    return b'TPF0' + short(b'TSite') + b'\x00' + b''.join(props) + b'\x00\x00'


def common(d, lon=False):
    p = [string(b'Description', d['Description']), boolean(b'OfflineMode', d['OfflineMode']),
         boolean(b'DirectConnect', d['DirectConnect'])]
    if not lon:
        p += [integer(b'Comport', d['Comport']), integer(b'BaudRate', d['BaudRate']),
              string(b'ModemInit', d['ModemInit']), string(b'PhoneNumber', d['PhoneNumber']),
              string(b'DisconnectString', d['DisconnectString']),
              string(b'ConnectString', d['ConnectString'])]
    p += [string(b'Username', d['Username']), string(b'Password', d['Password'])]
    if not lon:
        p += [string(b'PreLogoffString', d['PreLogoffString']),
              string(b'PostLogonString', d['PostLogonString'])]
    p += [string(b'DeviceType', d['DeviceType']), string(b'Address', d['Address']),
          integer(b'UpdateRate', d['UpdateRate']), string(b'PanelType', d['PanelType']),
          string(b'PanelTypeID', d['PanelTypeID']), integer(b'PanelTypeIndex', d['PanelTypeIndex']),
          boolean(b'IsRemoteClient', d['IsRemoteClient'])]
    return p


BASE = dict(Description='North', OfflineMode=False, DirectConnect=True, Comport=3, BaudRate=9600,
            ModemInit='', PhoneNumber='', DisconnectString='', ConnectString='', Username='op',
            Password='secret', PreLogoffString='', PostLogonString='', DeviceType='',
            Address='', UpdateRate=70000, PanelType='Modbus', PanelTypeID='MB',
            PanelTypeIndex=2, IsRemoteClient=False)

# Modbus: StopBits, Parity, Use485, UseRTU
modbus = image(common(BASE) + [integer(b'StopBits', 1), integer(b'Parity', -5),
                               boolean(b'Use485', True), boolean(b'UseRTU', True)])
open('modbus_north.tpf0', 'wb').write(modbus)

# Andover: macros (one long text), telnet settings, Latin-1 text
andover_d = dict(BASE, Description='Caf\u00e9 Plant', PhoneNumber='5551234', ModemInit='ATZ',
                 PanelType='Infinity', PanelTypeID='INF', PanelTypeIndex=0, BaudRate=-40000,
                 UpdateRate=-1)
props = common(andover_d)
macros = {1: ('Logon', 'LOGIN^M'), 3: ('Long', 'x' * 300)}
for i in range(1, 11):
    cap, data = macros.get(i, ('', ''))
    props += [string(b'KBMac%dCap' % i, cap), string(b'KBMac%dData' % i, data)]
props += [boolean(b'Telnet', True), string(b'TelnetAdd', '127.0.0.1'), string(b'TelnetPort', '2001'),
          string(b'TelnetPass', 'pw'), boolean(b'AlarmPolling', False),
          boolean(b'LogoffOnDisc', True), boolean(b'AutoLogon', False)]
open('andover_cafe.tpf0', 'wb').write(image(props))

# LonWorks: only the common properties it keeps, then its own; bytes above 127 take two bytes.
lon_d = dict(BASE, Description='East', PanelType='LonWorks', PanelTypeID='LON', PanelTypeIndex=0,
             UpdateRate=0)
props = common(lon_d, lon=True) + [string(b'LonDeviceName', 'LON1'), boolean(b'TempsInF', True),
                                   string(b'Dom0ID', '01'), string(b'Dom1ID', ''),
                                   integer(b'Dom0Node', 200), integer(b'Dom1Node', 0),
                                   integer(b'Dom0Subnet', 127), integer(b'Dom1Subnet', 128)]
open('lonworks_east.tpf0', 'wb').write(image(props))
