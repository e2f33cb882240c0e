// The offline demo frontend: a ride-booking mock-up whose panels show what
// the desktop client tells the page through its bridge. The facts shown come
// from calls and events; only the ride itself is made up on the page.

import {
  app,
  BaseDirectory,
  Channel,
  Image,
  invoke,
  InvokeError,
  isHalvenorShell,
  listen,
  Menu,
  MenuItem,
  metadata,
  path,
  Submenu,
  window as appWindow,
  WindowEvent,
} from './halvenor/index.js';

// Helpers ------------------------------------------------------------------

function show(field, text) {
  for (const element of document.querySelectorAll(`[data-field="${field}"]`)) {
    element.textContent = text;
  }
}

function errorText(error) {
  return error instanceof Error ? error.message : String(error);
}

// Runs one panel's work; a failure is shown in that panel and leaves the
// others alone.
async function panel(name, work) {
  const element = document.querySelector(`[data-panel="${name}"]`);
  const problem = element?.querySelector('.panel-error');
  try {
    await work();
    if (problem) problem.hidden = true;
  } catch (error) {
    console.error(`demo: ${name}:`, error);
    if (problem) {
      problem.textContent = errorText(error);
      problem.hidden = false;
    }
  }
}

// App --------------------------------------------------------------------

const facts = { name: 'Halvenor Private Hire', version: '' };

async function showApp() {
  const [name, version, identifier] = await Promise.all([
    app.name(),
    app.version(),
    app.identifier(),
  ]);
  facts.name = name;
  facts.version = version;
  show('app-name', name);
  show('app-version', version);
  show('app-identifier', identifier);
}

// Window size and theme ----------------------------------------------------

function showSize({ width, height }) {
  show('window-size', `${width} × ${height}`);
}

function applyTheme(theme) {
  document.documentElement.dataset.theme = theme;
  show('theme', theme === 'dark' ? 'Dark' : 'Light');
}

async function watchWindow() {
  let resizes = 0;
  let themes = 0;
  // Listening first and asking second: an event that arrives while the
  // question is on its way is newer than the answer, which then is dropped.
  await listen(WindowEvent.Resize, (event) => {
    resizes += 1;
    show('resize-events', String(resizes));
    showSize(event.payload);
  });
  await listen(WindowEvent.ThemeChanged, (event) => {
    themes += 1;
    show('theme-events', String(themes));
    applyTheme(event.payload);
  });
  const resizesBefore = resizes;
  const size = await appWindow.innerSize();
  if (resizes === resizesBefore) showSize(size);
  const themesBefore = themes;
  const theme = await appWindow.theme();
  if (themes === themesBefore) applyTheme(theme);
}

// Directories --------------------------------------------------------------

// The path family's text for a directory the user does not have.
const UNKNOWN_PATH = 'unknown path';

async function showDirectories() {
  show('data-dir', await path.resolveDirectory(BaseDirectory.AppData));
  try {
    show('download-dir', await path.resolveDirectory(BaseDirectory.Downloads));
    show('download-note', '');
  } catch (error) {
    if (!(error instanceof InvokeError) || error.message !== UNKNOWN_PATH) throw error;
    show('download-dir', 'not set');
    show('download-note', 'No XDG_DOWNLOAD_DIR in your user-dirs.dirs.');
  }
}

// Image ------------------------------------------------------------------

// A 16 × 16 badge: a white car on the product's teal.
const BADGE = [
  '..tttttttttttt..',
  '.tttttttttttttt.',
  'tttttttttttttttt',
  'tttttttttttttttt',
  'ttttwwwwwwwttttt',
  'tttwwssswsswtttt',
  'ttwwsssswssswttt',
  'twwwwwwwwwwwwwwt',
  'tywwwwwwwwwwwwrt',
  'twwwwwwwwwwwwwwt',
  'ttwwddwwwwwddwtt',
  'tttdggdtttdggdtt',
  'ttttddtttttddttt',
  'tttttttttttttttt',
  '.tttttttttttttt.',
  '..tttttttttttt..',
];
const BADGE_COLOURS = {
  '.': [0, 0, 0, 0],
  t: [15, 124, 124, 255],
  w: [255, 255, 255, 255],
  s: [168, 220, 220, 255],
  y: [255, 200, 61, 255],
  r: [226, 74, 60, 255],
  d: [24, 38, 40, 255],
  g: [150, 160, 162, 255],
};

function badgePixels() {
  const pixels = new Uint8Array(16 * 16 * 4);
  BADGE.forEach((row, y) => {
    [...row].forEach((key, x) => pixels.set(BADGE_COLOURS[key], (y * 16 + x) * 4));
  });
  return pixels;
}

async function imageRoundTrip() {
  const sent = badgePixels();
  const image = await Image.new(sent, 16, 16);
  let size;
  let back;
  try {
    size = await image.size();
    back = await image.rgba();
  } finally {
    await image.close();
  }
  // What is drawn is what came back, not what was sent.
  const canvas = document.getElementById('badge');
  canvas.width = size.width;
  canvas.height = size.height;
  canvas.getContext('2d').putImageData(
    new ImageData(new Uint8ClampedArray(back), size.width, size.height), 0, 0);
  const same = back.length === sent.length && back.every((byte, index) => byte === sent[index]);
  show('image-size', `${size.width} × ${size.height} px`);
  show('image-bytes', String(back.length));
  show('image-check', same ? 'identical to the pixels sent' : 'differs from the pixels sent');
  // Closed means gone: asking again is refused with the client's own text.
  try {
    await image.size();
    show('image-closed', 'still open');
  } catch (error) {
    show('image-closed', errorText(error));
  }
}

// Menu bar -----------------------------------------------------------------

// The menus outlive a reload of this page (the client keeps them for the
// web view), so their handles are kept for the session: after a reload the
// page can still put "Navigate" back.
const MENU_STORE = 'halvenor-demo:menus';
const UPDATE_ID = 'ride-update';

const menus = {
  navigate: null, // the client's own menu, once the page has replaced it
  ride: null, // this page's menu bar
  rideSubmenu: null,
  showing: 'navigate',
};

function saveMenus() {
  const handle = (object) => (object ? [object.rid, object.id] : null);
  sessionStorage.setItem(MENU_STORE, JSON.stringify({
    navigate: handle(menus.navigate),
    ride: handle(menus.ride),
    rideSubmenu: handle(menus.rideSubmenu),
    showing: menus.showing,
  }));
}

function loadMenus() {
  let stored;
  try {
    stored = JSON.parse(sessionStorage.getItem(MENU_STORE) || 'null');
  } catch {
    stored = null;
  }
  if (!stored) return;
  const valid = (handle) => Array.isArray(handle) && Number.isInteger(handle[0]) &&
                            typeof handle[1] === 'string';
  if (valid(stored.navigate)) menus.navigate = new Menu(...stored.navigate);
  if (valid(stored.ride)) menus.ride = new Menu(...stored.ride);
  if (valid(stored.rideSubmenu)) menus.rideSubmenu = new Submenu(...stored.rideSubmenu);
  menus.showing = stored.showing === 'ride' && menus.ride && menus.rideSubmenu ? 'ride' : 'navigate';
}

// The texts of a menu's top-level entries, read back from the client.
async function entryTexts(menu) {
  const children = await menu.items();
  const texts = [];
  for (const child of children) {
    texts.push(await child.text());
    await child.close();
  }
  return texts;
}

async function showMenus() {
  const showingRide = menus.showing === 'ride';
  show('menu-owner', showingRide ? 'Ride menu (this page’s)' : 'Navigate (the client’s own)');
  const current = showingRide ? menus.ride : menus.navigate;
  show('menu-entries', current ? (await entryTexts(current)).join(' · ') : 'Navigate');
  document.getElementById('use-ride-menu').disabled = showingRide;
  document.getElementById('restore-navigate').disabled = !showingRide || !menus.navigate;
  show('quit-hint', showingRide ? ', or choose Ride ▸ Quit' : '');
}

// A "Next trip update" item whose clicks arrive on `channel`. Every trip
// makes a new one under the same menu id: the client then sends that id's
// clicks to the new channel and ends the previous trip's. The channel is
// closed again when the item cannot be made.
async function newUpdateItem(channel, enabled) {
  const options = { id: UPDATE_ID, text: 'Next trip update', accelerator: 'Ctrl+U', enabled };
  try {
    const [rid, id] = await invoke('plugin:menu|new', { kind: 'MenuItem', options, handler: channel });
    return new MenuItem(rid, id);
  } catch (error) {
    channel.close();
    throw error;
  }
}

// Puts `item` in place of the Ride menu's first entry.
async function replaceUpdateItem(item) {
  const old = await menus.rideSubmenu.removeAt(0);
  await old?.close();
  await menus.rideSubmenu.insert(item, 0);
}

// "Put Navigate back" follows the update item and a separator.
const PUT_BACK_POSITION = 2;

async function buildRideMenu() {
  const idle = new Channel(); // nothing to report until a trip starts
  const update = await newUpdateItem(idle, false);
  menus.rideSubmenu = await Submenu.new({
    text: 'Ride',
    items: [
      update,
      { item: 'Separator' },
      { text: 'Put Navigate back', action: () => panel('menu', restoreNavigate) },
      { item: 'Quit', text: `Quit ${facts.name}` },
    ],
  });
  await update.close(); // the submenu holds it now
  const help = await Submenu.new({
    text: 'Help',
    items: [{
      item: {
        About: {
          name: facts.name,
          version: facts.version,
          comments: 'The offline demo frontend of the desktop client.',
          website: 'https://app.halvenor.example/',
          websiteLabel: 'app.halvenor.example',
        },
      },
    }],
  });
  menus.ride = await Menu.new({ items: [menus.rideSubmenu, help] });
  await help.close();
}

async function useRideMenu() {
  if (menus.showing === 'ride') return;
  if (!menus.ride) await buildRideMenu();
  const previous = await menus.ride.setAsAppMenu();
  // The first menu replaced is the client's own "Navigate"; later answers
  // name it again under a new resource id, which is not needed.
  if (!menus.navigate) {
    menus.navigate = previous;
  } else {
    await previous?.close();
  }
  menus.showing = 'ride';
  saveMenus();
  await showMenus();
}

async function restoreNavigate() {
  if (menus.showing !== 'ride' || !menus.navigate) return;
  const previous = await menus.navigate.setAsAppMenu();
  await previous?.close();
  menus.showing = 'navigate';
  saveMenus();
  await showMenus();
}

// Trip: a stream of driver updates ------------------------------------------

const STAGES = [
  'Finding you a driver…',
  'Amara is your driver: grey Škoda Octavia, HV24 KPX.',
  'Amara is on the way — about 3 minutes.',
  'Amara is waiting at Halvenor Central Station.',
  'On the way to Riverside Quay.',
  'You have arrived. Thank you for riding with Halvenor!',
];
const LAST_STAGE = STAGES.length - 1;

// The current trip: its number, the booking, the channel its updates stream
// on, the menu item that sends them and how many have arrived.
let trip = null;

// The booking as the form has it now.
function booking() {
  const ride = document.querySelector('input[name="ride"]:checked').closest('.ride');
  return {
    from: document.getElementById('pickup').value.trim() || 'Pickup',
    to: document.getElementById('dropoff').value.trim() || 'Drop-off',
    ride: ride.querySelector('.ride-name').textContent,
    fare: ride.querySelector('[data-price]').textContent,
  };
}

// The trip's booking once there is a trip, else what the form would book.
function showSummary() {
  const shown = trip?.booking ?? booking();
  show('summary-from', shown.from);
  show('summary-to', shown.to);
  show('summary-ride', shown.ride);
  show('summary-fare', shown.fare);
}

function showTrip() {
  const card = document.querySelector('[data-panel="trip"]');
  const done = trip !== null && trip.updates >= LAST_STAGE;
  card.dataset.state = trip === null ? 'idle' : done ? 'done' : 'active';
  show('trip-state', trip === null ? 'No trip yet' : done ? 'Arrived' : 'Live');
  show('trip-updates', String(trip?.updates ?? 0));
  show('trip-status', trip ? STAGES[trip.updates] : 'Request a ride to follow it here.');
  const bar = document.getElementById('trip-progress');
  bar.setAttribute('aria-valuenow', String(trip?.updates ?? 0));
  bar.querySelector('.progress-fill').style.width = `${((trip?.updates ?? 0) / LAST_STAGE) * 100}%`;
  document.querySelectorAll('#stages li').forEach((stage, index) => {
    stage.classList.toggle('done', index < (trip?.updates ?? 0));
  });
  moveCar(trip ? trip.updates / LAST_STAGE : null);
  showSummary();
  document.getElementById('request-ride').textContent =
    trip ? 'Request another ride' : 'Request ride';
}

// Places the car on the map's route, `share` of the way along (null hides it).
function moveCar(share) {
  const route = document.getElementById('route');
  const done = document.getElementById('route-done');
  const car = document.getElementById('car');
  const length = route.getTotalLength();
  done.style.strokeDasharray = `${length}`;
  done.style.strokeDashoffset = `${length * (1 - (share ?? 0))}`;
  if (share === null) {
    car.setAttribute('opacity', '0');
    return;
  }
  const point = route.getPointAtLength(length * share);
  car.style.transform = `translate(${point.x}px, ${point.y}px)`;
  car.setAttribute('opacity', '1');
}

function onUpdate(current) {
  // Clicks on the item of an earlier trip may still be on their way.
  if (current !== trip || trip.updates >= LAST_STAGE) return;
  trip.updates += 1;
  showTrip();
  if (trip.updates === LAST_STAGE) {
    show('stream-note', `Trip ${trip.number} complete: ${trip.updates} updates arrived in ` +
                        `order on channel ${trip.channel.id}.`);
    panel('trip', () => current.item.setEnabled(false));
    panel('window', updateCloseGuard);
  }
}

async function requestRide() {
  await useRideMenu();
  const channel = new Channel();
  const item = await newUpdateItem(channel, true);
  try {
    await replaceUpdateItem(item);
  } catch (error) {
    channel.close();
    throw error;
  }
  const previous = trip;
  const current = {
    number: (previous?.number ?? 0) + 1, booking: booking(), channel, item, updates: 0,
  };
  trip = current;
  channel.onmessage = () => onUpdate(current);
  if (previous) {
    // The id now has a new channel, so the client lets go of the old one
    // and ends its stream with the end marker, which closes it here.
    const ended = () => show('stream-ended', `Trip ${previous.number}’s stream was ended by ` +
                                             `the client after ${previous.updates} updates.`);
    if (previous.channel.closed) ended();
    else previous.channel.onclose = ended;
  }
  show('stream-note', `Trip ${current.number}: updates stream on channel ${channel.id}, one ` +
                      'for each Ride ▸ Next trip update (Ctrl+U) in the menu bar.');
  showTrip();
  panel('window', updateCloseGuard);
}

// After a reload the Ride menu may still be showing, its items sending to
// channels of the old document: give the update item an idle one, and put
// in a "Put Navigate back" whose clicks reach this document.
async function adoptRideMenu() {
  if (menus.showing !== 'ride') return;
  await replaceUpdateItem(await newUpdateItem(new Channel(), false));
  const back = await MenuItem.new({
    text: 'Put Navigate back',
    action: () => panel('menu', restoreNavigate),
  });
  const old = await menus.rideSubmenu.removeAt(PUT_BACK_POSITION);
  await old?.close();
  await menus.rideSubmenu.insert(back, PUT_BACK_POSITION);
  await back.close(); // the submenu holds it now
}

// Close confirmation --------------------------------------------------------

// The window is held open (a close-requested listener for this very window)
// only while a trip is on its way, when closing would stop its updates; with
// no trip in progress, or once the user chose "Close anyway", a close
// request ends the client at once.
let stopHolding = null;
let closeGuard = Promise.resolve();

function tripInProgress() {
  return trip !== null && trip.updates < LAST_STAGE;
}

// Brings the listener in line with the trip, one change at a time: a hold
// and a release asked for in quick succession must not overtake each other.
function updateCloseGuard() {
  const next = closeGuard.catch(() => {}).then(async () => {
    const ask = tripInProgress() && !trip.closeAnyway;
    if (ask && !stopHolding) {
      stopHolding = await listen(WindowEvent.CloseRequested, askBeforeClosing, {
        target: { kind: 'Window', label: metadata().currentWindow.label },
      });
    } else if (!ask && stopHolding) {
      const stop = stopHolding;
      stopHolding = null;
      await stop();
    }
    show('close-guard', ask ? 'Asks first: a trip is in progress'
      : tripInProgress() ? 'Closes at once: you chose Close anyway'
        : 'Closes at once: no trip in progress');
  });
  closeGuard = next;
  return next;
}

function askBeforeClosing() {
  const dialog = document.getElementById('close-dialog');
  show('close-reason', 'Your ride is on its way. Closing the app does not cancel it, but you ' +
                       'will stop seeing driver updates.');
  dialog.querySelector('[data-step="ask"]').hidden = false;
  dialog.querySelector('[data-step="released"]').hidden = true;
  if (!dialog.open) dialog.showModal();
}

function wireCloseDialog() {
  const dialog = document.getElementById('close-dialog');
  dialog.addEventListener('close', () => {
    const current = trip;
    switch (dialog.returnValue) {
      case 'anyway':
        // The page cannot close the window itself; it stops holding it and
        // the user's next close request goes through.
        if (current) current.closeAnyway = true;
        panel('window', async () => {
          await updateCloseGuard();
          dialog.querySelector('[data-step="ask"]').hidden = true;
          dialog.querySelector('[data-step="released"]').hidden = false;
          dialog.returnValue = '';
          dialog.showModal();
        });
        break;
      case 'rearm':
        if (current) current.closeAnyway = false;
        panel('window', updateCloseGuard);
        break;
      default:
        break;
    }
  });
}

// Start ------------------------------------------------------------------

function wireButtons() {
  document.querySelector('.booking-form').addEventListener('input', showSummary);
  document.getElementById('request-ride').addEventListener('click', () => panel('trip', requestRide));
  document.getElementById('use-ride-menu').addEventListener('click', () => panel('menu', useRideMenu));
  document.getElementById('restore-navigate')
    .addEventListener('click', () => panel('menu', restoreNavigate));
}

async function start() {
  if (!isHalvenorShell()) {
    document.getElementById('outside-shell').hidden = false;
    for (const button of document.querySelectorAll('button')) button.disabled = true;
    return;
  }
  wireButtons();
  wireCloseDialog();
  showTrip();
  await panel('app', showApp);
  loadMenus();
  await panel('menu', adoptRideMenu);
  await Promise.all([
    panel('window', watchWindow),
    panel('window', updateCloseGuard),
    panel('files', showDirectories),
    panel('image', imageRoundTrip),
    panel('menu', showMenus),
  ]);
  document.documentElement.dataset.ready = 'true';
}

start();
