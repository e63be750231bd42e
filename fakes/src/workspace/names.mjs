// Word pools for the generated workspace: markets, product lines, company and person names.

/** Markets a Ningbo machine-tool exporter sells to: Chinese name, ISO code, cities, naming styles. */
export const MARKETS = [
  {
    name: '越南',
    iso2: 'VN',
    weight: 18,
    tld: 'com.vn',
    styles: ['vi', 'vi', 'vi', 'en'],
    cities: ['胡志明市', '河内', '海防', '岘港', '平阳', '同奈', '北宁'],
  },
  {
    name: '泰国',
    iso2: 'TH',
    weight: 12,
    tld: 'co.th',
    styles: ['en', 'th'],
    cities: ['曼谷', '春武里', '罗勇', '北榄', '清迈'],
  },
  {
    name: '马来西亚',
    iso2: 'MY',
    weight: 10,
    tld: 'com.my',
    styles: ['en', 'zh'],
    cities: ['吉隆坡', '槟城', '新山', '巴生', '怡保'],
  },
  {
    name: '印度尼西亚',
    iso2: 'ID',
    weight: 10,
    tld: 'co.id',
    styles: ['id'],
    cities: ['雅加达', '泗水', '勿加泗', '万隆', '三宝垄'],
  },
  { name: '新加坡', iso2: 'SG', weight: 4, tld: 'com.sg', styles: ['zh', 'en'], cities: ['新加坡'] },
  { name: '菲律宾', iso2: 'PH', weight: 5, tld: 'ph', styles: ['en'], cities: ['马尼拉', '宿务', '八打雁', '达沃'] },
  {
    name: '印度',
    iso2: 'IN',
    weight: 9,
    tld: 'in',
    styles: ['en'],
    cities: ['孟买', '浦那', '金奈', '艾哈迈达巴德', '班加罗尔'],
  },
  {
    name: '土耳其',
    iso2: 'TR',
    weight: 6,
    tld: 'com.tr',
    styles: ['tr'],
    cities: ['伊斯坦布尔', '布尔萨', '科尼亚', '安卡拉'],
  },
  {
    name: '墨西哥',
    iso2: 'MX',
    weight: 6,
    tld: 'com.mx',
    styles: ['es'],
    cities: ['蒙特雷', '墨西哥城', '克雷塔罗', '瓜达拉哈拉'],
  },
  { name: '巴西', iso2: 'BR', weight: 4, tld: 'com.br', styles: ['pt'], cities: ['圣保罗', '库里提巴', '阿雷格里港'] },
  { name: '美国', iso2: 'US', weight: 5, tld: 'com', styles: ['en'], cities: ['芝加哥', '休斯敦', '底特律', '洛杉矶'] },
  { name: '德国', iso2: 'DE', weight: 3, tld: 'de', styles: ['de'], cities: ['斯图加特', '慕尼黑', '杜塞尔多夫'] },
  { name: '阿联酋', iso2: 'AE', weight: 4, tld: 'ae', styles: ['en'], cities: ['迪拜', '沙迦'] },
  { name: '沙特阿拉伯', iso2: 'SA', weight: 4, tld: 'com.sa', styles: ['en'], cities: ['利雅得', '吉达', '达曼'] },
]

/** The product lines of the business profile; discovery tasks search for one of them. */
export const PRODUCT_LINES = [
  { id: 'pl_cnc_lathe', name: '数控车床', en: 'CNC lathe', typed: ['数控车床', 'CNC车床', '数控车床 CK6150'] },
  { id: 'pl_vmc', name: '立式加工中心', en: 'vertical machining center', typed: ['立式加工中心', '加工中心 VMC850'] },
  {
    id: 'pl_laser',
    name: '光纤激光切割机',
    en: 'fiber laser cutting machine',
    typed: ['光纤激光切割机', '激光切割机'],
  },
  { id: 'pl_press_brake', name: '数控折弯机', en: 'CNC press brake', typed: ['数控折弯机', '折弯机'] },
  { id: 'pl_grinder', name: '平面磨床', en: 'surface grinder', typed: ['平面磨床'] },
]

export const CUSTOMER_TYPES = ['distributor', 'machine_shop', 'oem_manufacturer', 'importer', 'system_integrator']

const VI_PREFIX = ['Công ty TNHH', 'Công ty Cổ phần', 'Công ty TNHH MTV']
const VI_TRADE = [
  'Cơ Khí',
  'Máy Công Cụ',
  'Thiết Bị Công Nghiệp',
  'Kỹ Thuật',
  'Cơ Điện',
  'Chế Tạo Máy',
  'Thương Mại Kỹ Thuật',
]
const VI_NAME = [
  'Minh Phát',
  'Hưng Thịnh',
  'An Khang',
  'Phú Thành',
  'Đại Việt',
  'Tân Tiến',
  'Hoàng Long',
  'Thành Công',
  'Việt Nhật',
  'Sao Mai',
  'Bình Minh',
  'Trường Hải',
  'Nam Sơn',
  'Đông Á',
  'Quang Trung',
  'Hòa Bình',
  'Thiên Phú',
  'Kim Long',
  'Phước Lộc',
  'Đức Tài',
  'Lạc Hồng',
  'Vĩnh Tường',
  'Gia Huy',
  'Hải Đăng',
]
const ZH_NAME = [
  ['联发', 'lianfa'],
  ['华隆', 'hualong'],
  ['永兴', 'yongxing'],
  ['大同', 'datong'],
  ['建兴', 'jianxing'],
  ['合利', 'heli'],
  ['宏达', 'hongda'],
  ['鸿图', 'hongtu'],
  ['振华', 'zhenhua'],
  ['金城', 'jincheng'],
  ['顺昌', 'shunchang'],
  ['万通', 'wantong'],
  ['新源', 'xinyuan'],
  ['友联', 'youlian'],
  ['恒丰', 'hengfeng'],
  ['南洋', 'nanyang'],
  ['协和', 'xiehe'],
  ['信达', 'xinda'],
]
const ZH_TRADE = ['精密机械', '机电', '工业设备', '五金机械', '机床', '自动化设备']
const ZH_PLACE = { MY: '马来西亚', SG: '新加坡' }
const EN_ROOT = [
  'Pacific',
  'Golden',
  'Apex',
  'Meridian',
  'Orient',
  'Summit',
  'Delta',
  'Crown',
  'Harbor',
  'Pioneer',
  'Eastern',
  'Prime',
  'Titan',
  'Zenith',
  'Sterling',
  'United',
  'Vista',
  'Atlas',
  'Northstar',
  'Keystone',
  'Evergreen',
  'Lotus',
]
const EN_TRADE = [
  'Machinery',
  'Machine Tools',
  'Precision Engineering',
  'Industrial Supply',
  'CNC Solutions',
  'Metalworks',
  'Equipment Trading',
  'Automation',
]
const EN_SUFFIX = {
  VN: 'JSC',
  TH: 'Co., Ltd.',
  MY: 'Sdn. Bhd.',
  SG: 'Pte. Ltd.',
  PH: 'Inc.',
  IN: 'Pvt. Ltd.',
  US: 'Inc.',
  AE: 'LLC',
  SA: 'Co. Ltd.',
}
const TH_ROOT = ['Siam', 'Chao Phraya', 'Rattana', 'Thai Seiki', 'Sukhumvit', 'Bangpoo', 'Nakorn']
const ID_ROOT = ['Sinar', 'Mitra', 'Cahaya', 'Jaya', 'Karya', 'Surya', 'Bintang', 'Sentosa']
const ID_TRADE = ['Teknik', 'Mesin Perkakas', 'Indo Machinery', 'Presisi', 'Industri']
const TR_ROOT = ['Anadolu', 'Marmara', 'Ege', 'Bursa', 'Yıldız', 'Özkan', 'Demir', 'Kaya']
const TR_TRADE = ['Makina', 'Takım Tezgahları', 'Metal İşleme', 'Endüstri']
const ES_ROOT = ['Maquinaria', 'Herramientas', 'Industrias', 'Metalmecánica']
const ES_NAME = ['del Norte', 'Regiomontana', 'del Bajío', 'Azteca', 'Monterrey', 'Occidente']
const PT_NAME = ['Paulista', 'Sul', 'Brasil', 'Tupi', 'Horizonte', 'Gaúcha']
const DE_ROOT = ['Schwaben', 'Rhein', 'Neckar', 'Bayern', 'Hoffmann', 'Keller', 'Wagner']
const DE_TRADE = ['Werkzeugmaschinen', 'Maschinenhandel', 'Präzisionstechnik', 'Metallbearbeitung']

const PEOPLE = {
  vi: {
    given: ['Văn An', 'Thị Bích', 'Minh Tuấn', 'Quốc Huy', 'Thu Hà', 'Đức Thắng', 'Ngọc Lan', 'Hoàng Nam'],
    family: ['Nguyễn', 'Trần', 'Lê', 'Phạm', 'Hoàng', 'Vũ', 'Đặng'],
    order: 'family-first',
  },
  zh: {
    given: ['志明', '丽华', '国强', '美玲', '建华', '伟杰', '淑芬'],
    family: ['陈', '林', '黄', '李', '张', '吴'],
    order: 'joined',
  },
  th: {
    given: ['Somchai', 'Suda', 'Anan', 'Kanya', 'Prasit', 'Malee'],
    family: ['Prasert', 'Srisuk', 'Chaiyaporn', 'Wongsa'],
    order: 'given-first',
  },
  id: {
    given: ['Budi', 'Siti', 'Agus', 'Dewi', 'Hendra', 'Rina'],
    family: ['Santoso', 'Wijaya', 'Hidayat', 'Kusuma'],
    order: 'given-first',
  },
  en: {
    given: ['James', 'Priya', 'Michael', 'Sarah', 'Rahul', 'Maria', 'David', 'Aisha'],
    family: ['Carter', 'Sharma', 'Lim', 'Reyes', 'Patel', 'Hassan', 'Miller'],
    order: 'given-first',
  },
  tr: {
    given: ['Mehmet', 'Ayşe', 'Emre', 'Elif', 'Murat'],
    family: ['Yılmaz', 'Kaya', 'Demir', 'Şahin'],
    order: 'given-first',
  },
  es: {
    given: ['Carlos', 'Lucía', 'Javier', 'Sofía', 'Miguel'],
    family: ['García', 'Hernández', 'López', 'Martínez'],
    order: 'given-first',
  },
  pt: {
    given: ['João', 'Ana', 'Pedro', 'Mariana'],
    family: ['Silva', 'Souza', 'Oliveira', 'Costa'],
    order: 'given-first',
  },
  de: {
    given: ['Thomas', 'Anna', 'Stefan', 'Julia'],
    family: ['Müller', 'Schmidt', 'Fischer', 'Weber'],
    order: 'given-first',
  },
}
export const TITLES = ['采购经理', '总经理', '技术总监', '设备主管', '运营总监', '进口业务负责人']

/** A company name in the market's own style, and the ASCII stem of its domain. */
export function companyName(random, market, style) {
  if (style === 'zh') {
    const [name, ascii] = random.pick(ZH_NAME)
    const place = ZH_PLACE[market.iso2] ?? market.name
    const tail = market.iso2 === 'SG' ? '私人有限公司' : '有限公司'
    return { name: `${name}${random.pick(ZH_TRADE)}（${place}）${tail}`, stem: `${ascii}${market.iso2.toLowerCase()}` }
  }
  const name = localName(random, market, style)
  return { name, stem: slug(name) }
}

function localName(random, market, style) {
  const en = () => `${random.pick(EN_ROOT)} ${random.pick(EN_TRADE)} ${EN_SUFFIX[market.iso2] ?? 'Ltd.'}`
  switch (style) {
    case 'vi':
      return `${random.pick(VI_PREFIX)} ${random.pick(VI_TRADE)} ${random.pick(VI_NAME)}`
    case 'th':
      return `${random.pick(TH_ROOT)} ${random.pick(EN_TRADE)} Co., Ltd.`
    case 'id':
      return `PT ${random.pick(ID_ROOT)} ${random.pick(ID_TRADE)} ${random.pick(['Indonesia', 'Nusantara', 'Abadi'])}`
    case 'tr':
      return `${random.pick(TR_ROOT)} ${random.pick(TR_TRADE)} ${random.pick(['A.Ş.', 'Ltd. Şti.'])}`
    case 'es':
      return `${random.pick(ES_ROOT)} ${random.pick(ES_NAME)} S.A. de C.V.`
    case 'pt':
      return `${random.pick(['Máquinas', 'Ferramentas', 'Usinagem'])} ${random.pick(PT_NAME)} Ltda.`
    case 'de':
      return `${random.pick(DE_ROOT)} ${random.pick(DE_TRADE)} GmbH`
    default:
      return en()
  }
}

export function personName(random, style) {
  const pool = PEOPLE[style] ?? PEOPLE.en
  const given = random.pick(pool.given)
  const family = random.pick(pool.family)
  if (pool.order === 'joined') return `${family}${given}`
  return pool.order === 'family-first' ? `${family} ${given}` : `${given} ${family}`
}

/** ASCII letters of a name, for domains and e-mail addresses. */
export function slug(text) {
  const ascii = text
    .normalize('NFD')
    .replace(/[\u0300-\u036f]/g, '')
    .replace(/đ/g, 'd')
    .replace(/Đ/g, 'D')
    .replace(/ı/g, 'i')
    .replace(/ş/g, 's')
    .replace(/ğ/g, 'g')
    .toLowerCase()
    .replace(
      /\b(cong ty|tnhh|mtv|co phan|co\.?|ltd\.?|jsc|inc\.?|llc|gmbh|pte|sdn|bhd|pvt|pt|s\.a\.|de c\.v\.|ltda\.?|a\.s\.|sti\.?)\b/g,
      ' ',
    )
    .replace(/[^a-z0-9]+/g, '')
  return ascii.slice(0, 24)
}
