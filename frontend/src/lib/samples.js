// Product names the home page offers as examples.
export const sampleProducts = [
  'AirPods Pro 2',
  'Sony WH-1000XM5',
  'Nintendo Switch OLED',
  'Kindle Paperwhite',
  'Dyson V15',
  'PS5 Slim',
  'iPad Air',
  'Meta Quest 3',
  'MacBook Air M4',
  'GoPro Hero 13',
];
