"""python-dbusmock template: a desktop portal that offers
org.freedesktop.portal.GlobalShortcuts, as KDE Plasma's portal back end does.

  python3 -m dbusmock --session --template global_shortcuts_portal.py [-p '{"refuse": true}']

CreateSession and BindShortcuts answer through a Request object's Response
signal (on the path the caller's unique name and handle_token give), after
the method's own reply; with "refuse" BindShortcuts answers response 2.
Sessions are objects with org.freedesktop.portal.Session.Close.

The test drives it through the mock-only interface
org.freedesktop.DBus.Mock.GlobalShortcuts on the portal's object:
  Bound() -> a(sss)   the open sessions' shortcuts: session, id, preferred trigger
  Press(s id)         emits Activated for every open session that bound id
  Release(s id)       emits Deactivated likewise
"""
import time

import dbus
import dbus.lowlevel
from dbusmock import mockobject
from gi.repository import GLib

BUS_NAME = 'org.freedesktop.portal.Desktop'
MAIN_OBJ = '/org/freedesktop/portal/desktop'
MAIN_IFACE = 'org.freedesktop.portal.GlobalShortcuts'
SYSTEM_BUS = False

REQUEST_IFACE = 'org.freedesktop.portal.Request'
SESSION_IFACE = 'org.freedesktop.portal.Session'
CONTROL_IFACE = 'org.freedesktop.DBus.Mock.GlobalShortcuts'

# session path -> list of (id, preferred trigger)
SESSIONS = {}
OPTIONS = {'refuse': False}


def load(mock, parameters):
    mock.AddProperty(MAIN_IFACE, 'version', dbus.UInt32(1))
    OPTIONS['refuse'] = bool(parameters.get('refuse', False))


def _sender_part(sender):
    return sender[1:].replace('.', '_')


def _respond_later(mock, path, response, results, then=None):
    def emit():
        if then:
            then()
        message = dbus.lowlevel.SignalMessage(path, REQUEST_IFACE, 'Response')
        message.append(dbus.UInt32(response), dbus.Dictionary(results, signature='sv'), signature='ua{sv}')
        mock.connection.send_message(message)
        return False
    GLib.timeout_add(50, emit)


def _close_session(session):
    def close(_self):
        SESSIONS.pop(session, None)
    return close


@dbus.service.method(MAIN_IFACE, in_signature='a{sv}', out_signature='o', sender_keyword='sender')
def CreateSession(self, options, sender=None):
    token = str(options.get('handle_token', 'request'))
    session = '/org/freedesktop/portal/desktop/session/%s/%s' % (
        _sender_part(sender), str(options.get('session_handle_token', 'session')))
    SESSIONS[session] = []
    if session not in mockobject.objects:
        self.AddObject(session, SESSION_IFACE, {}, [])
        mockobject.objects[session].AddMethod(SESSION_IFACE, 'Close', '', '', _close_session(session))
    path = '/org/freedesktop/portal/desktop/request/%s/%s' % (_sender_part(sender), token)
    _respond_later(self, path, 0, {'session_handle': dbus.String(session)})
    return dbus.ObjectPath(path)


@dbus.service.method(MAIN_IFACE, in_signature='oa(sa{sv})sa{sv}', out_signature='o', sender_keyword='sender')
def BindShortcuts(self, session, shortcuts, parent_window, options, sender=None):
    token = str(options.get('handle_token', 'request'))
    path = '/org/freedesktop/portal/desktop/request/%s/%s' % (_sender_part(sender), token)
    if OPTIONS['refuse'] or str(session) not in SESSIONS:
        _respond_later(self, path, 2, {})
        return dbus.ObjectPath(path)
    bound = []
    answered = []
    for shortcut_id, shortcut_options in shortcuts:
        trigger = str(shortcut_options.get('preferred_trigger', ''))
        bound.append((str(shortcut_id), trigger))
        answered.append(dbus.Struct((shortcut_id, dbus.Dictionary({
            'description': dbus.String(shortcut_options.get('description', '')),
            'trigger_description': dbus.String(trigger)}, signature='sv')), signature='sa{sv}'))
    # Bound as the answer goes out: a press reaches the caller after it.
    _respond_later(self, path, 0, {'shortcuts': dbus.Array(answered, signature='(sa{sv})')},
                   lambda: SESSIONS.__setitem__(str(session), bound))
    return dbus.ObjectPath(path)


@dbus.service.method(CONTROL_IFACE, in_signature='', out_signature='a(sss)')
def Bound(self):
    return dbus.Array([(session, shortcut_id, trigger) for session, shortcuts in sorted(SESSIONS.items())
                       for shortcut_id, trigger in shortcuts], signature='(sss)')


def _emit(mock, name, shortcut_id):
    for session, shortcuts in SESSIONS.items():
        if any(bound_id == shortcut_id for bound_id, _ in shortcuts):
            mock.EmitSignal(MAIN_IFACE, name, 'osta{sv}',
                            [dbus.ObjectPath(session), shortcut_id, dbus.UInt64(int(time.time() * 1000)),
                             dbus.Dictionary({}, signature='sv')])


@dbus.service.method(CONTROL_IFACE, in_signature='s', out_signature='')
def Press(self, shortcut_id):
    _emit(self, 'Activated', shortcut_id)


@dbus.service.method(CONTROL_IFACE, in_signature='s', out_signature='')
def Release(self, shortcut_id):
    _emit(self, 'Deactivated', shortcut_id)
